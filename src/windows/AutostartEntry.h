#pragma once
// Starting at login on the Linux desktop: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/tarnwick.desktop. The program starts a few seconds after login so
// the tray is there to hold its icon.
#include "windows/WindowServices.h"

#include <filesystem>
#include <string>

namespace tarnwick {

class AutostartEntry : public Autostart {
public:
    static constexpr int delaySeconds = 3;

    // `executable`: the absolute path of the program to start.
    explicit AutostartEntry(std::string executable, std::filesystem::path autostartDir = defaultDir());
    static std::filesystem::path defaultDir();

    bool isEnabled() override;
    bool setEnabled(bool enabled) override;

    const std::filesystem::path& file() const { return file_; }
    // The entry's text; nothing when the path can't be written into an Exec line safely.
    static std::optional<std::string> contents(const std::string& executable);

private:
    std::string executable_;
    std::filesystem::path file_;
};

}  // namespace tarnwick
