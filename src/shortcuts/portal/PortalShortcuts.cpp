#include "shortcuts/portal/PortalShortcuts.h"

#include "shortcuts/portal/PortalConnection.h"
#include "shortcuts/portal/PortalTriggers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tarnwick {

namespace {
constexpr const char* interfaceName = "org.freedesktop.portal.GlobalShortcuts";

// What a session was bound with: id and preferred trigger per shortcut.
using Wanted = std::vector<std::pair<uint32_t, std::string>>;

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
    std::shared_ptr<portal::Connection> connection;
    std::chrono::milliseconds answerLimit{};
    unsigned activated = 0, deactivated = 0, changed = 0, closed = 0;

    mutable std::mutex mutex;  // the fields below are also read by the connection's thread
    std::string session;
    Wanted bound;
    std::vector<uint32_t> failed;
    std::map<uint32_t, std::string> triggers;
    std::string problem;
    std::set<uint32_t> held;  // paste-last and exact-words while down, as the desktop reports them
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
    void onActivation(GVariant* parameters, bool pressed) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")) || !fromOurSession(parameters)) return;
        const char* id = nullptr;
        g_variant_get_child(parameters, 1, "&s", &id);
        auto action = actionForPortalShortcut(id);
        if (!action) return;
        // Only the shortcuts that type at once count as held: dictation and edit may be held
        // for as long as the user speaks, and a keystroke meanwhile cannot wait that long.
        if (*action == static_cast<uint32_t>(Hotkeys::Action::pasteLast) ||
            *action == static_cast<uint32_t>(Hotkeys::Action::exactWords)) {
            {
                std::lock_guard lock(mutex);
                if (pressed) held.insert(*action);
                else held.erase(*action);
            }
            letGo.notify_all();
        }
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
    // The desktop ended our session: nothing fires any more, and the next registration must
    // bind again rather than keep a session that is gone.
    void onClosed(const char* path) {
        {
            std::lock_guard lock(mutex);
            if (session.empty() || session != path) return;
            session.clear();
            bound.clear();
            triggers.clear();
            held.clear();
            problem = "The desktop ended Tarnwick's shortcuts.";
        }
        letGo.notify_all();
        reportTriggers();
    }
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
            if (auto s = weak.lock()) s->onClosed(path);
        },
        nullptr);
    self->state_ = state;
    return self;
}

PortalShortcuts::~PortalShortcuts() {
    if (!state_) return;
    auto& c = *state_->connection;
    for (unsigned id : {state_->activated, state_->deactivated, state_->changed, state_->closed}) c.unsubscribe(id);
    // A handler still running holds the state; it must not be the last to let go of it, or
    // the connection would be closed from its own thread.
    c.flush();
    c.closeSession(state_->session);
}

bool PortalShortcuts::watchModifiers(bool) { return false; }

void PortalShortcuts::waitUntilReleased(std::chrono::milliseconds limit) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.letGo.wait_for(lock, limit, [&] { return s.held.empty(); })) s.held.clear();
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
    auto& c = *s.connection;
    std::vector<uint32_t> failed;
    Wanted wanted;
    for (const auto& combo : combos) {
        auto trigger = portalTrigger(combo.chord);
        if (!portalShortcutId(combo.id) || !trigger) failed.push_back(combo.id);
        else wanted.emplace_back(combo.id, *trigger);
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
    {
        std::lock_guard lock(s.mutex);
        old = std::exchange(s.session, "");
        s.held.clear();
        s.bound.clear();
        s.failed.clear();
        s.triggers.clear();
        s.problem.clear();
    }
    c.closeSession(old);
    auto giveUp = [&](const std::string& why) {
        {
            std::lock_guard lock(s.mutex);
            s.problem = why;
        }
        for (auto& [id, trigger] : wanted) failed.push_back(id);
        s.reportTriggers();
        return failed;
    };
    if (wanted.empty()) return failed;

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
    auto created = c.request(interfaceName, "CreateSession", g_variant_new("(a{sv})", &options), handleToken, s.answerLimit);
    auto session = created.sessionHandle();
    if (!session) return giveUp(refusal(created));
    {
        std::lock_guard lock(s.mutex);
        s.session = *session;  // from here on its signals are ours
    }

    auto triggers = listed(created);
    // Plasma 5.27 answers a bind by opening its shortcut settings, so it is only asked when the
    // new session did not already take every shortcut.
    if (!all(triggers)) {
        handleToken = c.token();
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
        auto bound = c.request(interfaceName, "BindShortcuts",
                               g_variant_new("(o@a(sa{sv})sa{sv})", session->c_str(), shortcutList(), "", &options),
                               handleToken, s.answerLimit);
        if (!bound.ok()) {
            {
                std::lock_guard lock(s.mutex);
                s.session.clear();
            }
            c.closeSession(*session);
            return giveUp(refusal(bound));
        }
        triggers = listed(bound);
    }
    // A shortcut the desktop left out of its answer is not in force.
    std::vector<uint32_t> refused;
    for (auto& [id, trigger] : wanted)
        if (!triggers.count(id)) refused.push_back(id);
    {
        std::lock_guard lock(s.mutex);
        s.bound = wanted;
        s.failed = refused;
        s.triggers = triggers;
    }
    s.reportTriggers();
    failed.insert(failed.end(), refused.begin(), refused.end());
    return failed;
}

}  // namespace tarnwick
