#include "windows/AutostartEntry.h"

#include "platform/Files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick {

namespace {

// One argument of an Exec line: quoted when it needs to be, with the characters that are
// special inside quotes escaped, then the whole line's backslashes doubled (the desktop entry
// format reads a value's escapes before it splits the command line). "%" would be a field code.
std::optional<std::string> execArgument(const std::string& arg) {
    std::string quoted;
    bool needsQuotes = arg.empty();
    for (unsigned char c : arg) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;  // no line breaks or controls in a key's value
        if (std::string_view(" \t'\"`$\\><~|&;*?#()").find(char(c)) != std::string_view::npos) needsQuotes = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += char(c);
    }
    if (needsQuotes) quoted = '"' + quoted + '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    return escaped;
}

}  // namespace

AutostartEntry::AutostartEntry(std::string executable, std::filesystem::path autostartDir)
    : executable_(std::move(executable)), file_(autostartDir / "tarnwick.desktop") {}

std::filesystem::path AutostartEntry::defaultDir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

std::optional<std::string> AutostartEntry::contents(const std::string& executable) {
    if (executable.empty() || executable.front() != '/') return std::nullopt;
    // The program is the script's $0, so its path never becomes part of the shell code.
    auto script = execArgument("sleep " + std::to_string(delaySeconds) + "; exec \"$0\"");
    auto program = execArgument(executable);
    if (!script || !program) return std::nullopt;
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Tarnwick\n"
        << "Comment=Dictation for any app\n"
        << "Exec=sh -c " << *script << ' ' << *program << '\n'
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n"
        << "X-GNOME-Autostart-Delay=" << delaySeconds << '\n';
    return out.str();
}

bool AutostartEntry::isEnabled() {
    std::ifstream in(file_);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled) {
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(file_, ec);
        return !ec && !std::filesystem::exists(file_, ec);
    }
    auto text = contents(executable_);
    if (!text) return false;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return false;
    return files::writeAtomically(file_, *text);
}

}  // namespace tarnwick
