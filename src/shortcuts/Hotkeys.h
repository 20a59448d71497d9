#pragma once
// The global-shortcut monitor. Key combinations are grabbed system-wide by a platform
// `HotkeySource`; modifier keys held on their own count as pressed after 0.3 s. Every rule
// (the hold threshold, pausing, the fixed paste-last and exact-words keys, which
// registrations failed) lives here; the source only reports key events on the main queue.
#include "platform/MainQueue.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/SyntheticKeys.h"
#include "shortcuts/Trigger.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarnwick {

// A key combination to grab, and the identifier its events are reported under.
struct KeyCombo {
    uint32_t id = 0;
    Chord chord;
    bool operator==(const KeyCombo&) const = default;
};

// What the platform provides. Events are delivered on the main queue through the callbacks.
class HotkeySource {
public:
    virtual ~HotkeySource() = default;
    // Replaces every grab with these. Returns the identifiers of the combinations that could
    // not be grabbed (another program holds them, or the key does not exist here).
    virtual std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) = 0;
    // Starts or stops reporting modifier keys going down and up. False when it cannot.
    virtual bool watchModifiers(bool on) = 0;

    // A grabbed combination went down or up (auto-repeat is not reported twice).
    std::function<void(uint32_t id, bool pressed)> onCombo;
    // A modifier key (left Ctrl, right Alt, …) went down or up.
    std::function<void(ModifierKey key, bool down)> onModifier;
};

struct Hotkeys {
    enum class Action : uint32_t { dictate = 1, command = 2, pasteLast = 3, exactWords = 4 };
    static std::optional<Action> actionFromRaw(uint32_t raw) {
        if (raw >= 1 && raw <= 4) return static_cast<Action>(raw);
        return std::nullopt;
    }

    // The fixed shortcuts: Ctrl+Alt+V pastes the last result, Ctrl+Alt+Z swaps it.
    static Trigger pasteLastTrigger() { return Trigger::pressing(XKB_KEY_v, Modifier::ctrl | Modifier::alt); }
    static Trigger exactWordsTrigger() { return Trigger::pressing(XKB_KEY_z, Modifier::ctrl | Modifier::alt); }
    static constexpr Seconds holdThreshold{0.3};

    // A shortcut that could not be registered, for the menu and Settings to point out.
    struct Conflict {
        Action action;
        Trigger trigger;
        bool operator==(const Conflict&) const = default;
    };

    Hotkeys(MainQueue& queue, std::shared_ptr<HotkeySource> source);
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    std::function<void(Action, bool isHold)> onPress;
    std::function<void(Action, bool isHold)> onRelease;
    // While true nothing is reported (the shortcut picker is recording).
    bool paused = false;
    // Modifier changes we synthesized ourselves; they are never the user's press or release.
    std::shared_ptr<SyntheticKeys> synthetic;

    // Replaces every registration with the two triggers plus the fixed shortcuts.
    void registerTriggers(const Trigger& dictate, const Trigger& edit);
    // The shortcuts the last registration could not take, in registration order.
    const std::vector<Conflict>& conflicts() const { return conflicts_; }
    bool isRegistered(Action action) const;

    // The hold keys in use, in registration order.
    const std::vector<std::pair<HoldKey, Action>>& holds() const { return holds_; }
    const std::set<HoldKey>& started() const { return started_; }

private:
    struct Down {
        TimePoint at;
        uint64_t press;  // tells two presses at the same instant apart
    };
    void comboEvent(uint32_t id, bool pressed);
    void modifierEvent(ModifierKey key, bool down);

    MainQueue& queue_;
    std::shared_ptr<HotkeySource> source_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::pair<HoldKey, Action>> holds_;
    std::map<HoldKey, Down> down_;
    std::set<HoldKey> started_;
    std::set<uint32_t> combosDown_;
    std::vector<Conflict> conflicts_;
    std::vector<Action> registered_;
    uint64_t presses_ = 0;
};

}  // namespace tarnwick
