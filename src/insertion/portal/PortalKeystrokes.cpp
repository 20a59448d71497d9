#include "insertion/portal/PortalKeystrokes.h"

#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"
#include "shortcuts/portal/PortalConnection.h"
#include "store/SecretServiceKeychain.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {
constexpr const char* interfaceName = "org.freedesktop.portal.RemoteDesktop";
constexpr uint32_t keyboardDevice = 1;
constexpr uint32_t persistUntilRevoked = 2;
// A shortcut let go of this long ago may still have a modifier down.
constexpr std::chrono::milliseconds lately{1000};

std::string refusal(const portal::Response& response) {
    switch (response.code) {
        case 1: return "Typing into other applications was not allowed: the desktop's request was declined.";
        case 2: return "The desktop could not allow typing into other applications.";
        default:
            return response.error == "no answer"
                       ? "The desktop did not answer the request to type into other applications."
                       : "The desktop could not allow typing into other applications (" + response.error + ").";
    }
}

GVariant* options(const std::string& handleToken) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
    return g_variant_builder_end(&b);
}
}  // namespace

struct PortalKeystrokes::State {
    std::shared_ptr<portal::Connection> connection;
    std::shared_ptr<Keychain> keychain;
    std::chrono::milliseconds answerLimit{};
    std::chrono::milliseconds settleAfterStart{};  // GNOME: see start()
    unsigned closed = 0, portalGone = 0;
    mutable std::mutex mutex;
    std::string session;       // empty until started, and again once the desktop closes it
    uint64_t portalRuns = 0;   // moves each time the portal goes away
    bool unreachable = false;  // the problem is a call that failed, not an answer
    std::string problem;
    // While the desktop is being asked: those waiting for its answer.
    bool starting = false;
    bool gone = false;  // the owner went while the desktop was being asked
    bool reported = false;
    std::condition_variable started;
    std::vector<std::function<void(bool)>> waiters;

    bool start();
    // Asks the desktop unless another thread is asking already, then waits for that answer.
    bool startOnce() {
        std::unique_lock lock(mutex);
        if (!session.empty()) return true;
        if (!problem.empty()) return false;
        if (starting) {
            started.wait(lock, [&] { return !starting; });
            return !session.empty();
        }
        starting = true;
        lock.unlock();
        return finish(start());
    }
    // The answer in: everyone waiting for it hears it.
    bool finish(bool ok) {
        std::vector<std::function<void(bool)>> waiting;
        std::string late;
        {
            std::lock_guard lock(mutex);
            starting = false;
            waiting.swap(waiters);
            if (gone) late = std::exchange(session, std::string());
        }
        started.notify_all();
        if (!late.empty()) connection->closeSession(late);  // nobody is left to use it
        for (auto& then : waiting) then(ok);
        return ok;
    }
    bool fail(const std::string& why) {
        std::lock_guard lock(mutex);
        problem = why;
        return false;
    }
    bool fail(const portal::Response& response) {
        std::lock_guard lock(mutex);
        problem = refusal(response);
        // Not the user's answer nor the portal's: the call itself failed.
        unreachable = response.code == 3 && response.error != "no answer" && response.error != portal::noSessionError;
        return false;
    }
    // After the portal went away, a call may fail while the one the bus starts in its place
    // gets ready: that is no answer to keep for the rest of the run. Forgets the problem when so.
    bool forgetUnreachable() {
        std::lock_guard lock(mutex);
        if (!unreachable || portalRuns == 0 || reported) return false;
        unreachable = false;
        problem.clear();
        return true;
    }
    // False when the portal refused the event (the session is gone).
    bool press(uint32_t keysym, bool down) {
        std::string path;
        {
            std::lock_guard lock(mutex);
            path = session;
        }
        if (path.empty()) return false;  // closed by the desktop a moment ago
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
        // A portal that went away is not started again here, on the caller's thread, only to
        // say it knows no such session.
        return connection->call(
            interfaceName, "NotifyKeyboardKeysym",
            g_variant_new("(oa{sv}iu)", path.c_str(), &none, static_cast<int32_t>(keysym), down ? 1u : 0u), nullptr, false);
    }
    // Runs `then` once a session is there or surely won't be, asking on a thread of its own.
    static void whenStarted(const std::shared_ptr<State>& state, std::function<void(bool)> then,
                            std::function<void(const std::string&)> report);
    bool ensureStarted() { return startOnce(); }
    // The problem, the first time it is asked for (the user hears of it once).
    std::string unreported() {
        std::lock_guard lock(mutex);
        if (reported || gone || problem.empty()) return {};
        reported = true;
        return problem;
    }
};

bool PortalKeystrokes::available() {
    auto connection = portal::Connection::open();
    return connection && connection->interfaceVersion(interfaceName) >= 1;
}

std::shared_ptr<Keychain> PortalKeystrokes::restoreTokenKeychain() {
    return std::make_shared<SecretServiceKeychain>(std::chrono::milliseconds(2000), "desktop-portal",
                                                   "Tarnwick keyboard access");
}

std::shared_ptr<PortalKeystrokes> PortalKeystrokes::create(std::shared_ptr<Keychain> keychain,
                                                           std::chrono::milliseconds answerLimit) {
    auto connection = portal::Connection::open();
    if (!connection || connection->interfaceVersion(interfaceName) < 1) return nullptr;
    auto self = std::shared_ptr<PortalKeystrokes>(new PortalKeystrokes());
    auto state = std::make_shared<State>();
    state->connection = connection;
    state->keychain = std::move(keychain);
    state->answerLimit = answerLimit;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"); desktop && std::strstr(desktop, "GNOME"))
        state->settleAfterStart = std::chrono::milliseconds(700);
    // The desktop ends a session when the user revokes it: the next keystroke starts another.
    std::weak_ptr<State> weak = state;
    state->closed = connection->subscribe(
        "org.freedesktop.portal.Session", "Closed",
        [weak](const char* path, GVariant*) {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                if (s->session == path) s->session.clear();
            }
        },
        nullptr);
    // A portal that restarts takes our session with it and says nothing.
    state->portalGone = connection->watchPortalGone([weak] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->session.clear();
            ++s->portalRuns;
        }
    });
    self->state_ = state;
    return self;
}

PortalKeystrokes::~PortalKeystrokes() {
    if (!state_) return;
    {
        // A question still open is answered to nobody; its session is closed when it comes.
        std::lock_guard lock(state_->mutex);
        state_->gone = true;
        state_->waiters.clear();
    }
    state_->connection->unsubscribe(state_->closed);
    state_->connection->unsubscribe(state_->portalGone);
    state_->connection->flush();  // no handler may outlive the state (see PortalShortcuts)
    state_->connection->closeSession(state_->session);
}

std::string PortalKeystrokes::problem() const {
    std::lock_guard lock(state_->mutex);
    return state_->problem;
}

bool PortalKeystrokes::State::start() {
    auto& c = *connection;
    uint64_t run = 0;
    {
        std::lock_guard lock(mutex);
        run = portalRuns;
    }
    std::string handleToken = c.token(), sessionToken = c.token();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
    g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    auto created = c.request(interfaceName, "CreateSession", g_variant_new("(a{sv})", &b), handleToken, answerLimit);
    auto path = created.sessionHandle();
    if (!path) return fail(created);

    // The token from last time lets the desktop skip its question.
    handleToken = c.token();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(keyboardDevice));
    g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(persistUntilRevoked));
    if (auto token = keychain ? keychain->get() : std::nullopt)
        g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
    auto selected =
        c.request(interfaceName, "SelectDevices", g_variant_new("(oa{sv})", path->c_str(), &b), handleToken, answerLimit);
    if (!selected.ok()) {
        c.closeSession(*path);
        return fail(selected);
    }

    handleToken = c.token();
    auto started = c.request(interfaceName, "Start", g_variant_new("(os@a{sv})", path->c_str(), "", options(handleToken)),
                             handleToken, answerLimit);
    if (!started.ok()) {
        c.closeSession(*path);
        return fail(started);
    }
    uint32_t devices = 0;
    if (started.results) g_variant_lookup(started.results.value, "devices", "u", &devices);
    if (!(devices & keyboardDevice)) {
        c.closeSession(*path);
        return fail("The desktop did not allow typing into other applications.");
    }
    // Each token is good for one restore: keep the new one for next time.
    if (auto token = started.string("restore_token"); token && keychain) keychain->set(*token);
    {
        std::lock_guard lock(mutex);
        // The portal went away while it was asked: the session went with it. Not a refusal:
        // the next keystroke asks the portal that comes back.
        if (portalRuns != run) return false;
        session = *path;
    }
    if (settleAfterStart.count() > 0) {
        // Mutter makes the session's keyboard at its first event and hands applications its
        // keymap after that: keys meanwhile are lost. A lone Shift goes first, then a pause.
        press(XKB_KEY_Shift_L, true);
        press(XKB_KEY_Shift_L, false);
        std::this_thread::sleep_for(settleAfterStart);
    }
    return true;
}

void PortalKeystrokes::State::whenStarted(const std::shared_ptr<State>& state, std::function<void(bool)> then,
                                          std::function<void(const std::string&)> report) {
    {
        std::unique_lock lock(state->mutex);
        if (!state->session.empty() || !state->problem.empty()) {
            bool ready = state->problem.empty();
            lock.unlock();
            if (then) then(ready);
            return;
        }
        if (then) state->waiters.push_back(std::move(then));
        if (state->starting) return;
        state->starting = true;
    }
    // The desktop's question may stay open as long as the user likes (answerLimit at most):
    // the caller goes on meanwhile.
    std::thread([state, report = std::move(report)] {
        bool ok = state->start();
        for (auto pause : {std::chrono::milliseconds(500), std::chrono::milliseconds(2000)}) {
            if (ok || !state->forgetUnreachable()) break;
            std::this_thread::sleep_for(pause);
            ok = state->start();
        }
        if (auto why = state->unreported(); !why.empty() && report) report(why);
        state->finish(ok);
    }).detach();
}

void PortalKeystrokes::whenReady(std::function<void(bool ready)> then) {
    auto held = heldShortcuts.lock();
    auto kind = held ? held->held() : HeldShortcuts::Held::none;
    if (kind == HeldShortcuts::Held::none) return State::whenStarted(state_, std::move(then), onProblem);
    // A shortcut of ours is down: keys typed now would join it. Dictation and edit are held for
    // as long as the user speaks; nobody waits for that but the keystroke itself.
    auto limit = kind == HeldShortcuts::Held::speaking ? speakingLimit : releaseLimit;
    std::thread([held, limit, state = state_, report = onProblem, then = std::move(then)]() mutable {
        held->waitUntilReleased(limit);
        State::whenStarted(state, std::move(then), std::move(report));
    }).detach();
}

void PortalKeystrokes::key(const Chord& keys) {
    auto& s = *state_;
    if (!keys.keysym) return;
    {
        std::lock_guard lock(s.mutex);
        if (!s.problem.empty()) return;  // declined once: not asked again this run
    }
    // The shortcut that set this off (paste-last, exact-words) may still be down; keys the user
    // lets go of after the desktop reported the shortcut released are let go of here first.
    Modifiers letGo;
    if (auto held = heldShortcuts.lock()) {
        if (held->held() == HeldShortcuts::Held::typing) held->waitUntilReleased(releaseLimit);
        letGo = held->releasedLately(lately);
    }
    std::vector<std::pair<uint32_t, bool>> events;
    for (Modifier m : allModifiers)
        if (letGo.has(m)) {
            events.emplace_back(keysymOf(m), false);
            events.emplace_back(keysymOf(m, Side::right), false);
        }
    std::vector<uint32_t> chord;
    for (Modifier m : allModifiers)
        if (keys.modifiers.has(m)) chord.push_back(keysymOf(m));
    chord.push_back(keys.keysym);
    for (uint32_t key : chord) events.emplace_back(key, true);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) events.emplace_back(*it, false);

    if (!s.ensureStarted()) {
        if (auto why = s.unreported(); !why.empty() && onProblem) onProblem(why);
        return;
    }
    // The desktop may have ended the session before its Closed signal reached us, or its portal
    // restarted: then the first event is refused.
    if (!s.press(events.front().first, events.front().second)) {
        {
            std::lock_guard lock(s.mutex);
            s.session.clear();
        }
        State::whenStarted(state_, nullptr, onProblem);
        if (onProblem)
            onProblem(
                "The desktop ended Tarnwick's keyboard access, so the keys for this text were not sent. "
                "Tarnwick is asking for access again.");
        return;
    }
    for (size_t i = 1; i < events.size(); ++i) s.press(events[i].first, events[i].second);
}

}  // namespace tarnwick
