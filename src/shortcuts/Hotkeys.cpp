#include "shortcuts/Hotkeys.h"

#include <algorithm>

namespace tarnwick {

Hotkeys::Hotkeys(MainQueue& queue, std::shared_ptr<HotkeySource> source) : queue_(queue), source_(std::move(source)) {
    if (!source_) return;
    std::weak_ptr<bool> alive = alive_;
    source_->onCombo = [this, alive](uint32_t id, bool pressed) {
        if (alive.lock()) comboEvent(id, pressed);
    };
    source_->onModifier = [this, alive](ModifierKey key, bool down) {
        if (alive.lock()) modifierEvent(key, down);
    };
}

Hotkeys::~Hotkeys() {
    alive_.reset();
    if (source_) {
        source_->onCombo = nullptr;
        source_->onModifier = nullptr;
    }
}

void Hotkeys::registerTriggers(const Trigger& dictate, const Trigger& edit) {
    holds_.clear();
    conflicts_.clear();
    registered_.clear();
    combosDown_.clear();

    std::vector<std::pair<Action, Trigger>> wanted;
    for (const auto& choice : {std::pair{dictate, Action::dictate}, std::pair{edit, Action::command}}) {
        const Trigger& trigger = choice.first;
        const Action action = choice.second;
        if (trigger.hold) {
            // The same hold key for both actions would start two recordings at once: the first
            // one keeps it. A key this desktop never reports could not start anything.
            bool taken = std::any_of(holds_.begin(), holds_.end(), [&](auto& h) { return h.first == *trigger.hold; });
            if (taken || !holdKeyAvailable(*trigger.hold)) conflicts_.push_back({action, trigger});
            else holds_.emplace_back(*trigger.hold, action);
        } else {
            wanted.emplace_back(action, trigger);
        }
    }
    wanted.emplace_back(Action::pasteLast, pasteLastTrigger());
    wanted.emplace_back(Action::exactWords, exactWordsTrigger());

    // A combination already used by an earlier action is refused, as the system refuses a
    // second registration of the same hot key.
    std::vector<KeyCombo> combos;
    for (auto& [action, trigger] : wanted) {
        KeyCombo combo{static_cast<uint32_t>(action), trigger.chord};
        bool duplicate =
            std::any_of(combos.begin(), combos.end(), [&](const KeyCombo& c) { return c.chord == combo.chord; });
        if (duplicate) conflicts_.push_back({action, trigger});
        else combos.push_back(combo);
    }
    std::vector<uint32_t> failed = source_ ? source_->grab(combos) : std::vector<uint32_t>{};
    if (!source_)
        for (auto& c : combos) failed.push_back(c.id);
    for (auto& [action, trigger] : wanted) {
        auto id = static_cast<uint32_t>(action);
        bool inCombos = std::any_of(combos.begin(), combos.end(), [&](auto& c) { return c.id == id; });
        if (!inCombos) continue;
        if (std::find(failed.begin(), failed.end(), id) != failed.end()) conflicts_.push_back({action, trigger});
        else registered_.push_back(action);
    }

    bool watching = source_ && source_->watchModifiers(!holds_.empty());
    for (auto& [key, action] : holds_) {
        if (watching) registered_.push_back(action);
        else conflicts_.push_back({action, Trigger::holding(key)});
    }
    // Conflicts in the order the shortcuts were asked for.
    std::stable_sort(conflicts_.begin(), conflicts_.end(),
                     [](const Conflict& a, const Conflict& b) { return a.action < b.action; });
}

bool Hotkeys::isRegistered(Action action) const {
    return std::find(registered_.begin(), registered_.end(), action) != registered_.end();
}

void Hotkeys::comboEvent(uint32_t id, bool pressed) {
    // A held key repeats its press; only the first one counts.
    if (pressed) {
        if (!combosDown_.insert(id).second) return;
    } else {
        combosDown_.erase(id);
    }
    if (paused) return;
    auto action = actionFromRaw(id);
    if (!action) return;
    if (pressed) {
        if (onPress) onPress(*action, false);
    } else {
        if (onRelease) onRelease(*action, false);
    }
}

void Hotkeys::modifierEvent(ModifierKey pressed, bool down) {
    // Our chord let go of a key the user holds and pressed it again: the user still holds it.
    if (synthetic && synthetic->consume(pressed, down)) return;
    if (paused || holds_.empty()) return;
    for (const auto& hold : holds_) {
        const HoldKey key = hold.first;
        const Action action = hold.second;
        if (modifierKey(key) != pressed) continue;
        if (down) {
            // Repeated downs without an up in between are the same press.
            if (down_.count(key)) continue;
            Down stamp{queue_.now(), ++presses_};
            down_[key] = stamp;
            std::weak_ptr<bool> alive = alive_;
            queue_.after(holdThreshold, [this, alive, key, action, stamp] {
                if (!alive.lock()) return;
                auto it = down_.find(key);
                if (it == down_.end() || it->second.press != stamp.press) return;
                started_.insert(key);
                if (onPress) onPress(action, true);
            });
        } else {
            down_.erase(key);
            if (started_.erase(key) && onRelease) onRelease(action, true);
        }
    }
}

}  // namespace tarnwick
