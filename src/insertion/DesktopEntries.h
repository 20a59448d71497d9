#pragma once
// Application names as users see them, from the desktop entries (*.desktop) of the XDG data
// folders, matched to a window by its WM_CLASS or its program. Also tells terminals apart.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct DesktopEntry {
    std::string id;              // desktop file id without ".desktop" ("org.gnome.Terminal")
    std::string name;            // Name= ("Visual Studio Code")
    std::string startupWMClass;  // StartupWMClass=
    std::string execName;        // program of Exec=, without folder ("code")
    bool terminal = false;       // Categories= has TerminalEmulator
    bool operator==(const DesktopEntry&) const = default;
};

class DesktopEntries {
public:
    // Folders holding desktop entries, the ones that take precedence first.
    explicit DesktopEntries(std::vector<std::filesystem::path> folders);
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications.
    static std::vector<std::filesystem::path> standardFolders();

    // The entry of a window: StartupWMClass first, then the desktop file id, then the Exec
    // program, each compared with the class, the instance and the running program's name.
    std::optional<DesktopEntry> match(std::string_view instance, std::string_view wmClass, std::string_view program = {});
    // Reads the folders again (entries installed while running).
    void reload();

    static std::optional<DesktopEntry> parse(std::string_view text, std::string id);

private:
    std::vector<std::filesystem::path> folders_;
    struct Keys {
        std::string wmClass, id, idLast, exec;  // lower-case, for matching
    };
    std::vector<DesktopEntry> entries_;
    std::vector<Keys> keys_;
    bool loaded_ = false;
};

// Well-known terminal window classes, for terminals without a desktop entry.
bool isTerminalClass(std::string_view wmClassOrInstance);

}  // namespace tarnwick
