#pragma once
// GNOME's custom keyboard shortcuts (Settings → Keyboard → Custom Shortcuts), for GNOME
// releases whose desktop portal offers apps no global shortcuts. Tarnwick adds one custom
// shortcut per action, each running the `tarnwick` command; only when the user asks for it.
// GNOME runs the command when the keys go down and never when they go up, so recording
// shortcuts toggle there.
#include "platform/Expected.h"
#include "shortcuts/Hotkeys.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GSettingsBackend GSettingsBackend;

namespace tarnwick {

// A shortcut in GNOME's spelling ("<Control><Alt>v"), or nothing for a key it can't name.
std::optional<std::string> gnomeAccelerator(const Chord& chord);

class GnomeKeybindings : public HotkeySource {
public:
    struct Binding {
        std::string id;           // the last part of its settings path: "tarnwick-dictate"
        std::string name;         // as GNOME's Settings lists it
        std::string command;      // what GNOME runs on the key press
        std::string accelerator;  // "<Alt>space"; empty: no keys (the user may set them there)
        bool operator==(const Binding&) const = default;
    };

    // Null where GNOME's key binding settings aren't installed. `command` is the full path of
    // the `tarnwick` command; `backend` is for tests (null: the user's settings).
    static std::shared_ptr<GnomeKeybindings> create(std::string command, GSettingsBackend* backend = nullptr);
    ~GnomeKeybindings() override;

    // Remembers the shortcuts Tarnwick would like; GNOME's settings are only written by
    // install(). Nothing here can be refused, so nothing is reported as taken.
    std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) override;
    bool watchModifiers(bool) override { return false; }

    // What install() writes: the wanted shortcuts, each running the command with its action.
    std::vector<Binding> wanted() const;
    // Tarnwick's custom shortcuts as GNOME has them now (the user may have changed their keys).
    std::vector<Binding> installed() const;
    // Adds Tarnwick's shortcuts, or brings their names and commands up to date; keys the user
    // changed in GNOME's Settings stay, and their own custom shortcuts are left as they are.
    Status install();
    // Takes Tarnwick's shortcuts out again.
    Status remove();

    // What Settings says about shortcuts here.
    std::string note() const;

private:
    GnomeKeybindings() = default;
    struct Settings;
    std::unique_ptr<Settings> settings_;
    std::string command_;
    std::vector<KeyCombo> combos_;
};

}  // namespace tarnwick

namespace tarnwick {

// Whether the session is GNOME's (XDG_CURRENT_DESKTOP names it, as in "ubuntu:GNOME").
bool isGnomeSession(const std::string& currentDesktop);

// Whether GNOME's own portal backend offers global shortcuts (GNOME 48 and later), from the
// portal descriptions in the data folders. The portal frontend may offer the interface on
// GNOME through another desktop's backend, whose shortcuts never fire there.
bool gnomePortalOffersGlobalShortcuts(const std::vector<std::string>& dataDirs);

}  // namespace tarnwick
