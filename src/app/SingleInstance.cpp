#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {

namespace {

// A folder only we can use: a real directory (not a link to one), ours, closed to others.
bool isPrivateDir(const QByteArray& path, bool tighten) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) == 0) return true;
    return tighten && ::chmod(path.constData(), 0700) == 0;
}

// The peer of a connected local socket runs as this user.
bool peerIsUs(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance() : SingleInstance(Limits{}) {}
SingleInstance::SingleInstance(Limits limits) : limits_(limits), server_(new QLocalServer(this)) {}

Expected<QString> SingleInstance::socketName() {
    const QString name = QString("tarnwick-%1.socket").arg(::getuid());
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDir(QFile::encodeName(runtime), false))
        return QDir(runtime).filePath(name);
    // No private runtime folder from the session: one of our own. A folder of that name made by
    // someone else is refused, never used.
    const QString own = QDir(QDir::tempPath()).filePath(QString("tarnwick-%1").arg(::getuid()));
    const QByteArray path = QFile::encodeName(own);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return TarnwickError{"Can't create the folder " + own.toStdString() + ": " + std::strerror(errno) + "."};
    if (!isPrivateDir(path, true))
        return TarnwickError{own.toStdString() + " is not a private folder of this user; remove it or set XDG_RUNTIME_DIR."};
    return QDir(own).filePath(name);
}

std::optional<std::string> SingleInstance::send(const std::string& request, int timeoutMs) {
    auto name = socketName();
    if (!name) return std::nullopt;
    QLocalSocket socket;
    socket.connectToServer(name.value());
    if (!socket.waitForConnected(timeoutMs)) return std::nullopt;
    if (!peerIsUs(socket.socketDescriptor())) return std::nullopt;  // not a Tarnwick of ours
    socket.write(QByteArray::fromStdString(request + "\n"));
    socket.waitForBytesWritten(timeoutMs);
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < (1 << 20) && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer.trimmed().toStdString();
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
            if (connections_ >= limits_.maxConnections || !peerIsUs(socket->socketDescriptor())) {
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
