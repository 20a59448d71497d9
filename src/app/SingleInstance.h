#pragma once
// One Tarnwick per user session. The first instance listens on a local socket in the runtime
// folder; a later launch sends it a request ("settings": show the Settings window, "status":
// answer with the engine's state as one JSON line) and exits, so two processes never grab the
// same shortcuts.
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

    SingleInstance();
    // Becomes the running instance. False when another one already is.
    bool listen(Handler handler);
    // Sends a request to the running instance; its answer, or nothing when none runs.
    static std::optional<std::string> send(const std::string& request, int timeoutMs = 2000);
    static QString socketName();

private:
    QLocalServer* server_;
    Handler handler_;
};

}  // namespace tarnwick
