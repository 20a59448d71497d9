#include "app/SingleInstance.h"

#include "app/InstanceSocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace tarnwick {

SingleInstance::SingleInstance() : SingleInstance(Limits{}) {}
SingleInstance::SingleInstance(Limits limits) : limits_(limits), server_(new QLocalServer(this)) {}

Expected<QString> SingleInstance::socketName() {
    auto path = instanceSocket::path();
    if (!path) return path.error();
    return QString::fromStdString(path.value());
}

std::optional<std::string> SingleInstance::send(const std::string& request, int timeoutMs) {
    return instanceSocket::send(request, timeoutMs);
}

bool SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    auto name = socketName();
    if (!name) return false;
    if (send("ping", 500)) return false;
    QLocalServer::removeServer(name.value());  // a stale socket of a crashed instance, or not ours
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(limits_.maxConnections);
    if (!server_->listen(name.value())) return false;
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto drop = [socket] {
                socket->abort();
                socket->deleteLater();
            };
            if (connections_ >= limits_.maxConnections ||
                !instanceSocket::peerIsUs(static_cast<int>(socket->socketDescriptor()))) {
                drop();
                continue;
            }
            ++connections_;
            QObject::connect(socket, &QObject::destroyed, this, [this] { --connections_; });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Qt stops reading from the peer once this much waits unread.
            socket->setReadBufferSize(limits_.maxRequestBytes + 1);
            QTimer::singleShot(limits_.idleMs, socket, drop);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > limits_.maxRequestBytes) drop();
                    return;
                }
                QByteArray line = socket->readLine(limits_.maxRequestBytes + 1);
                if (!line.endsWith('\n')) return drop();
                std::string request = line.trimmed().toStdString();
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
