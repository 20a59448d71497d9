#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace tarnwick {

SingleInstance::SingleInstance() : server_(new QLocalServer(this)) {}

QString SingleInstance::socketName() {
    // In the private runtime folder when there is one; the user id keeps users apart otherwise.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString name = QString("tarnwick-%1.socket").arg(::getuid());
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

std::optional<std::string> SingleInstance::send(const std::string& request, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(timeoutMs)) return std::nullopt;
    socket.write(QByteArray::fromStdString(request + "\n"));
    socket.waitForBytesWritten(timeoutMs);
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
    return answer.trimmed().toStdString();
}

bool SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    if (send("ping", 500)) return false;
    QLocalServer::removeServer(socketName());  // a stale socket of a crashed instance
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketName())) return false;
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) return;
                std::string request = socket->readLine().trimmed().toStdString();
                std::string answer = request == "ping" ? "pong" : handler_(request);
                socket->write(QByteArray::fromStdString(answer + "\n"));
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace tarnwick
