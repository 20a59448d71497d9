#pragma once
// One Tarnwick per user session. The first instance listens on a local socket in a folder only
// this user can use; a later launch sends it a request ("settings": show the Settings window,
// "status": answer with the engine's state as one JSON line) and exits, so two processes never
// grab the same shortcuts. Requests are one short line; a peer that sends more, keeps too many
// connections open or stays silent is dropped, and a socket served by another user is never
// spoken to.
#include "platform/Expected.h"

#include <QObject>
#include <functional>
#include <optional>
#include <string>

class QLocalServer;

namespace tarnwick {

class SingleInstance : public QObject {
public:
    // Answers a request with one line (may be empty).
    using Handler = std::function<std::string(const std::string& request)>;

    struct Limits {
        qint64 maxRequestBytes = 4096;  // far above any request; more is not a request
        int maxConnections = 8;         // open at once; more are closed unanswered
        int idleMs = 3000;              // a connection that sends no request in this time is closed
    };

    SingleInstance();
    explicit SingleInstance(Limits limits);
    // Becomes the running instance. False when another one already is (or no socket can be made:
    // `socketName` says why).
    bool listen(Handler handler);
    // Sends a request to the running instance; its answer, or nothing when none runs.
    static std::optional<std::string> send(const std::string& request, int timeoutMs = 2000);
    // The socket in $XDG_RUNTIME_DIR, or without one in a folder of our own (mode 0700) under
    // the temporary folder. An error when that folder exists and is not ours alone.
    static Expected<QString> socketName();

private:
    Limits limits_;
    QLocalServer* server_;
    Handler handler_;
    int connections_ = 0;
};

}  // namespace tarnwick
