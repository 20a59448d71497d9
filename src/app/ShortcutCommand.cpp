#include "app/ShortcutCommand.h"

#include "shortcuts/ActionNames.h"

#include <array>
#include <utility>

namespace tarnwick {

namespace {

constexpr std::array<std::pair<ShortcutCommand::Kind, const char*>, 3> kinds{{
    {ShortcutCommand::Kind::press, "press"},
    {ShortcutCommand::Kind::release, "release"},
    {ShortcutCommand::Kind::toggle, "toggle"},
}};
constexpr std::array<std::pair<ShortcutCommand::Action, std::string_view>, 4> actions{{
    {ShortcutCommand::Action::dictate, actionNames[0].id},
    {ShortcutCommand::Action::edit, actionNames[1].id},
    {ShortcutCommand::Action::pasteLast, actionNames[2].id},
    {ShortcutCommand::Action::exactWords, actionNames[3].id},
}};

std::optional<ShortcutCommand> make(const std::string& kind, const std::string& action) {
    std::optional<ShortcutCommand::Kind> k;
    std::optional<ShortcutCommand::Action> a;
    for (const auto& [value, name] : kinds)
        if (kind == name) k = value;
    for (const auto& [value, name] : actions)
        if (action == name) a = value;
    if (!k || !a) return std::nullopt;
    // Pasting the last result and swapping it happen on the press; they have no release and
    // nothing to toggle.
    bool recording = *a == ShortcutCommand::Action::dictate || *a == ShortcutCommand::Action::edit;
    if (*k != ShortcutCommand::Kind::press && !recording) return std::nullopt;
    return ShortcutCommand{*k, *a};
}

}  // namespace

std::optional<ShortcutCommand> ShortcutCommand::fromArguments(const std::string& option, const std::string& action) {
    if (option.rfind("--", 0) != 0) return std::nullopt;
    return make(option.substr(2), action);
}

std::string ShortcutCommand::request() const {
    std::string line;
    for (const auto& [value, name] : kinds)
        if (value == kind) line = name;
    for (const auto& [value, name] : actions)
        if (value == action) line += " " + std::string(name);
    return line;
}

std::optional<ShortcutCommand> ShortcutCommand::fromRequest(const std::string& line) {
    auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    return make(line.substr(0, space), line.substr(space + 1));
}

}  // namespace tarnwick
