#include "shortcuts/portal/PortalShortcuts.h"

#include "shortcuts/portal/PortalConnection.h"
#include "shortcuts/portal/PortalTriggers.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick {

namespace {
constexpr const char* interfaceName = "org.freedesktop.portal.GlobalShortcuts";

// What a session was bound with: id and preferred trigger per shortcut.
using Wanted = std::vector<std::pair<uint32_t, std::string>>;
using Clock = std::chrono::steady_clock;

// Pauses before each further attempt to bind again after the session ended, while the portal
// that is coming back does not answer yet.
constexpr std::chrono::milliseconds rebindPauses[] = {std::chrono::milliseconds(500), std::chrono::seconds(2),
                                                      std::chrono::seconds(5)};

// The modifiers a trigger description names ("Ctrl+Alt+V", "Alt+Shift+Space", "<Super>l"):
// the user may have given the shortcut other keys than the ones we asked for.
Modifiers describedModifiers(const std::string& description) {
    std::string text;
    for (char c : description) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto names = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
    };
    Modifiers out;
    if (names({"ctrl", "control"})) out = out | Modifier::ctrl;
    if (names({"alt"})) out = out | Modifier::alt;
    if (names({"shift"})) out = out | Modifier::shift;
    if (names({"super", "meta", "logo"})) out = out | Modifier::super;
    return out;
}

bool heldWhileSpeaking(uint32_t action) {
    return action == static_cast<uint32_t>(Hotkeys::Action::dictate) ||
           action == static_cast<uint32_t>(Hotkeys::Action::command);
}

std::string refusal(const portal::Response& response) {
    switch (response.code) {
        case 1: return "The shortcuts were not set up: the desktop's request was declined.";
        case 2: return "The desktop could not set up the shortcuts.";
        default:
            return response.error == "no answer" ? "The desktop did not answer the request to set up the shortcuts."
                                                 : "The desktop could not set up the shortcuts (" + response.error + ").";
    }
}

// (id, trigger description) of an a(sa{sv}) shortcut list.
std::map<uint32_t, std::string> describedTriggers(GVariant* list) {
    std::map<uint32_t, std::string> out;
    if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        portal::VariantRef holder(properties);
        auto action = actionForPortalShortcut(id);
        if (!action) continue;
        const char* description = "";
        g_variant_lookup(properties, "trigger_description", "&s", &description);
        out[*action] = description;
    }
    return out;
}
}  // namespace

struct PortalShortcuts::State {
    MainQueue* queue = nullptr;
    std::weak_ptr<PortalShortcuts> owner;
    std::weak_ptr<State> self;
    std::shared_ptr<portal::Connection> connection;
    std::chrono::milliseconds answerLimit{};
    unsigned activated = 0, deactivated = 0, changed = 0, closed = 0, portalGone = 0;

    mutable std::mutex mutex;  // the fields below are also read by the connection's thread
    std::string session;
    Wanted bound;
    std::vector<uint32_t> failed;
    std::map<uint32_t, std::string> triggers;
    std::map<uint32_t, Modifiers> asked;  // the modifiers of the chord each shortcut was bound with
    std::string problem;
    // Moves with every bind: an answer that comes in after a newer bind began is dropped.
    uint64_t generation = 0;
    std::map<uint32_t, Modifiers> held;  // by action, as the desktop reports them
    std::deque<std::pair<Clock::time_point, Modifiers>> released;
    std::condition_variable letGo;

    void post(std::function<void(PortalShortcuts&)> fn) {
        queue->post([owner = owner, fn = std::move(fn)] {
            if (auto self = owner.lock()) fn(*self);
        });
    }
    bool fromOurSession(GVariant* parameters) {
        const char* path = nullptr;
        g_variant_get_child(parameters, 0, "&o", &path);
        std::lock_guard lock(mutex);
        return path && session == path;
    }
    // Under the lock.
    Modifiers modifiersOf(uint32_t action) const {
        Modifiers out;
        if (auto it = asked.find(action); it != asked.end()) out = it->second;
        if (auto it = triggers.find(action); it != triggers.end()) out = out | describedModifiers(it->second);
        return out;
    }
    void noteReleased(Modifiers modifiers) {
        auto now = Clock::now();
        while (!released.empty() && now - released.front().first > std::chrono::seconds(10)) released.pop_front();
        released.emplace_back(now, modifiers);
    }
    void onActivation(GVariant* parameters, bool pressed) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")) || !fromOurSession(parameters)) return;
        const char* id = nullptr;
        g_variant_get_child(parameters, 1, "&s", &id);
        auto action = actionForPortalShortcut(id);
        if (!action) return;
        {
            std::lock_guard lock(mutex);
            if (pressed) {
                held[*action] = modifiersOf(*action);
            } else if (auto it = held.find(*action); it != held.end()) {
                noteReleased(it->second);
                held.erase(it);
            }
        }
        letGo.notify_all();
        post([action = *action, pressed](PortalShortcuts& self) {
            if (self.onCombo) self.onCombo(action, pressed);
        });
    }
    void onChanged(GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))")) || !fromOurSession(parameters)) return;
        portal::VariantRef list(g_variant_get_child_value(parameters, 1));
        auto changedTriggers = describedTriggers(list.value);
        {
            std::lock_guard lock(mutex);
            for (auto& [action, text] : changedTriggers) triggers[action] = text;
        }
        reportTriggers();
    }
    // The session ended: the desktop closed it (null `path` when its portal went away and took
    // every session along). Nothing fires any more, a shortcut held down is let go of, and the
    // same shortcuts are bound again in the background.
    void onEnded(const char* path) {
        Wanted wanted;
        std::vector<uint32_t> wasHeld;
        uint64_t bind = 0;
        {
            std::lock_guard lock(mutex);
            if (session.empty() || (path && session != path)) return;
            session.clear();
            wanted = std::exchange(bound, {});
            triggers.clear();
            for (auto& [action, modifiers] : held) {
                wasHeld.push_back(action);
                noteReleased(modifiers);
            }
            held.clear();
            problem = "The desktop ended Tarnwick's shortcuts.";
            bind = ++generation;
        }
        letGo.notify_all();
        // Its release will never be reported: without one, the next press would be taken for
        // the key repeating.
        for (uint32_t action : wasHeld)
            post([action](PortalShortcuts& self) {
                if (self.onCombo) self.onCombo(action, false);
            });
        reportTriggers();
        if (!wanted.empty()) bindAgain(std::move(wanted), bind);
    }
    void bindAgain(Wanted wanted, uint64_t bind) {
        std::thread([weak = self, wanted = std::move(wanted), bind] {
            for (size_t attempt = 0;; ++attempt) {
                {
                    auto s = weak.lock();
                    if (!s || s->generation != bind) return;
                    // A portal that is starting again may not answer yet: that is worth another try.
                    if (s->bindSession(wanted, bind).reached) return;
                }
                if (attempt >= std::size(rebindPauses)) return;
                std::this_thread::sleep_for(rebindPauses[attempt]);
            }
        }).detach();
    }
    struct Outcome {
        std::vector<uint32_t> refused;  // the shortcuts not in force
        bool reached = true;            // false: the portal could not be reached or gave no answer
    };
    // Binds `wanted` in a new session, on any thread. `bind` is the generation it belongs to:
    // superseded by a newer one meanwhile, it leaves no trace.
    Outcome bindSession(const Wanted& wanted, uint64_t bind);
    void reportTriggers() {
        post([](PortalShortcuts& self) {
            if (self.onTriggers) self.onTriggers(self.triggers());
        });
    }
};

bool PortalShortcuts::available() {
    auto connection = portal::Connection::open();
    return connection && connection->interfaceVersion(interfaceName) >= 1;
}

std::shared_ptr<PortalShortcuts> PortalShortcuts::create(MainQueue& queue, std::chrono::milliseconds answerLimit) {
    auto connection = portal::Connection::open();
    if (!connection || connection->interfaceVersion(interfaceName) < 1) return nullptr;
    auto self = std::shared_ptr<PortalShortcuts>(new PortalShortcuts());
    auto state = std::make_shared<State>();
    state->queue = &queue;
    state->owner = self;
    state->connection = connection;
    state->answerLimit = answerLimit;
    state->self = state;
    std::weak_ptr<State> weak = state;
    auto handler = [weak](auto member) {
        return [weak, member](const char*, GVariant* parameters) {
            if (auto s = weak.lock()) member(*s, parameters);
        };
    };
    state->activated =
        connection->subscribe(interfaceName, "Activated", handler([](State& s, GVariant* p) { s.onActivation(p, true); }));
    state->deactivated = connection->subscribe(interfaceName, "Deactivated",
                                               handler([](State& s, GVariant* p) { s.onActivation(p, false); }));
    state->changed =
        connection->subscribe(interfaceName, "ShortcutsChanged", handler([](State& s, GVariant* p) { s.onChanged(p); }));
    state->closed = connection->subscribe(
        "org.freedesktop.portal.Session", "Closed",
        [weak](const char* path, GVariant*) {
            if (auto s = weak.lock()) s->onEnded(path);
        },
        nullptr);
    state->portalGone = connection->watchPortalGone([weak] {
        if (auto s = weak.lock()) s->onEnded(nullptr);
    });
    self->state_ = state;
    return self;
}

PortalShortcuts::~PortalShortcuts() {
    if (!state_) return;
    auto& c = *state_->connection;
    for (unsigned id : {state_->activated, state_->deactivated, state_->changed, state_->closed, state_->portalGone})
        c.unsubscribe(id);
    {
        // A bind still under way in the background is dropped when it answers.
        std::lock_guard lock(state_->mutex);
        ++state_->generation;
    }
    // A handler still running holds the state; it must not be the last to let go of it, or
    // the connection would be closed from its own thread.
    c.flush();
    c.closeSession(state_->session);
}

bool PortalShortcuts::watchModifiers(bool) { return false; }

PortalShortcuts::Held PortalShortcuts::held() const {
    std::lock_guard lock(state_->mutex);
    if (state_->held.empty()) return Held::none;
    bool speaking =
        std::any_of(state_->held.begin(), state_->held.end(), [](auto& h) { return heldWhileSpeaking(h.first); });
    return speaking ? Held::speaking : Held::typing;
}

void PortalShortcuts::waitUntilReleased(std::chrono::milliseconds limit) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.letGo.wait_for(lock, limit, [&] { return s.held.empty(); })) return;
    for (auto& [action, modifiers] : s.held) s.noteReleased(modifiers);
    s.held.clear();
}

Modifiers PortalShortcuts::releasedLately(std::chrono::milliseconds lately) const {
    std::lock_guard lock(state_->mutex);
    Modifiers out;
    auto since = Clock::now() - lately;
    for (auto& [when, modifiers] : state_->released)
        if (when >= since) out = out | modifiers;
    return out;
}

std::map<uint32_t, std::string> PortalShortcuts::triggers() const {
    std::lock_guard lock(state_->mutex);
    return state_->triggers;
}

std::string PortalShortcuts::problem() const {
    std::lock_guard lock(state_->mutex);
    return state_->problem;
}

std::vector<uint32_t> PortalShortcuts::grab(const std::vector<KeyCombo>& combos) {
    auto& s = *state_;
    std::vector<uint32_t> failed;
    Wanted wanted;
    std::map<uint32_t, Modifiers> asked;
    for (const auto& combo : combos) {
        auto trigger = portalTrigger(combo.chord);
        if (!portalShortcutId(combo.id) || !trigger) failed.push_back(combo.id);
        else wanted.emplace_back(combo.id, *trigger);
        asked[combo.id] = combo.chord.modifiers;
    }
    {
        // A portal session takes one bind, and binding again may ask the user again: the same
        // shortcuts keep the session they have.
        std::lock_guard lock(s.mutex);
        if (!s.session.empty() && wanted == s.bound) {
            failed.insert(failed.end(), s.failed.begin(), s.failed.end());
            return failed;
        }
    }
    std::string old;
    uint64_t bind = 0;
    {
        std::lock_guard lock(s.mutex);
        old = std::exchange(s.session, "");
        s.held.clear();
        s.bound.clear();
        s.failed.clear();
        s.triggers.clear();
        s.problem.clear();
        s.asked = std::move(asked);
        bind = ++s.generation;
    }
    s.letGo.notify_all();
    s.connection->closeSession(old);
    if (wanted.empty()) return failed;
    auto outcome = s.bindSession(wanted, bind);
    failed.insert(failed.end(), outcome.refused.begin(), outcome.refused.end());
    return failed;
}

PortalShortcuts::State::Outcome PortalShortcuts::State::bindSession(const Wanted& wanted, uint64_t bind) {
    auto& c = *connection;
    Outcome outcome;
    auto current = [&] {
        std::lock_guard lock(mutex);
        return generation == bind;
    };
    auto giveUp = [&](const portal::Response& response) {
        {
            std::lock_guard lock(mutex);
            if (generation == bind) problem = refusal(response);
        }
        for (auto& [id, trigger] : wanted) outcome.refused.push_back(id);
        outcome.reached = response.code != 3;
        reportTriggers();
        return outcome;
    };

    auto shortcutList = [&] {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (auto& [id, trigger] : wanted) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(portalShortcutDescription(id).c_str()));
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
            g_variant_builder_add(&list, "(sa{sv})", portalShortcutId(id)->c_str(), &properties);
        }
        return g_variant_builder_end(&list);
    };
    // The shortcuts the desktop lists in an answer, and whether every one we asked for is there.
    auto listed = [](const portal::Response& answer) {
        portal::VariantRef list(answer.results
                                    ? g_variant_lookup_value(answer.results.value, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                                    : nullptr);
        return describedTriggers(list.value);
    };
    auto all = [&](const std::map<uint32_t, std::string>& triggers) {
        return std::all_of(wanted.begin(), wanted.end(), [&](auto& w) { return triggers.count(w.first) > 0; });
    };

    // The same session name in every run: KDE Plasma keeps the keys the user gave our shortcuts
    // under it (a program outside a sandbox has no other name there), so they come back at the
    // next start. The session before is closed by now, so the name is free. Plasma 5.27 takes
    // the shortcuts with the new session, as an early draft of the portal had it, and answers
    // with the keys in force; other desktops leave them out and take them from the bind.
    std::string handleToken = c.token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("tarnwick"));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList());
    auto created = c.request(interfaceName, "CreateSession", g_variant_new("(a{sv})", &options), handleToken, answerLimit);
    auto path = created.sessionHandle();
    if (!path) return giveUp(created);
    {
        std::lock_guard lock(mutex);
        if (generation == bind) session = *path;  // from here on its signals are ours
    }
    if (!current()) {
        c.closeSession(*path);
        return outcome;
    }

    auto triggersInForce = listed(created);
    // Plasma 5.27 answers a bind by opening its shortcut settings, so it is only asked when the
    // new session did not already take every shortcut.
    if (!all(triggersInForce)) {
        handleToken = c.token();
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
        auto answer = c.request(interfaceName, "BindShortcuts",
                                g_variant_new("(o@a(sa{sv})sa{sv})", path->c_str(), shortcutList(), "", &options),
                                handleToken, answerLimit);
        if (!answer.ok()) {
            {
                std::lock_guard lock(mutex);
                if (session == *path) session.clear();
            }
            c.closeSession(*path);
            return giveUp(answer);
        }
        triggersInForce = listed(answer);
    }
    // A shortcut the desktop left out of its answer is not in force.
    for (auto& [id, trigger] : wanted)
        if (!triggersInForce.count(id)) outcome.refused.push_back(id);
    {
        std::lock_guard lock(mutex);
        if (generation != bind) return outcome;
        bound = wanted;
        failed = outcome.refused;
        triggers = triggersInForce;
        problem.clear();
    }
    reportTriggers();
    return outcome;
}

}  // namespace tarnwick
