#pragma once
// What the user sees of the engine (the phase, with its message) and what a recording is for.
#include <string>
#include <string_view>

namespace tarnwick {

struct Phase {
    enum class Kind { idle, preparing, listening, working, done, error };

    Kind kind = Kind::idle;
    std::string message;  // only working, done and error carry one

    static Phase idle() { return {Kind::idle, {}}; }
    static Phase preparing() { return {Kind::preparing, {}}; }
    static Phase listening() { return {Kind::listening, {}}; }
    static Phase working(std::string message) { return {Kind::working, std::move(message)}; }
    static Phase done(std::string message) { return {Kind::done, std::move(message)}; }
    static Phase error(std::string message) { return {Kind::error, std::move(message)}; }

    bool is(Kind k) const { return kind == k; }
    // listening or working: a recording owns the engine and no other input starts anything.
    bool isBusy() const { return kind == Kind::listening || kind == Kind::working; }
    // "done(Pasted)", "idle": for logs, test output and the command line.
    std::string describe() const;
    bool operator==(const Phase&) const = default;
};

std::string_view rawValue(Phase::Kind kind);

enum class Mode { dictate, command };

std::string_view rawValue(Mode mode);

}  // namespace tarnwick
