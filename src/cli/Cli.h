#pragma once
// Shared pieces of the command-line front end. Each command lives in its own file and is
// listed in the table in main.cpp. Exit codes: 0 success, 1 failure, 2 bad arguments.
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
class Defaults;
}

namespace tarnwick::cli {

inline constexpr int exitOk = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

// Thrown for bad arguments; main prints the message and the command's usage, exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown for other failures; main prints the message and exits 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::string_view name;
    std::string_view usage;    // first line of --help
    std::string_view summary;  // one line for the command list
    int (*run)(std::vector<std::string>& args);
};

// Walks the arguments of one command: options may come before, between or after the
// operands; "--" ends options.
class Args {
public:
    explicit Args(std::vector<std::string>& args) : args_(args) {}
    bool done() const { return i_ >= args_.size(); }
    // The next argument when it is the flag `name` (also `name=value` when takesValue).
    bool flag(std::string_view name);
    std::optional<std::string> option(std::string_view name);  // "--x V" or "--x=V"
    // The remaining positional arguments; an unknown "--option" is a usage error.
    std::vector<std::string> positional();
    // Takes the next argument into `out` when it is an operand (a "--" before it is passed
    // over); an unknown option there is a usage error. False when nothing is left.
    bool operand(std::vector<std::string>& out);
    const std::string& peek() const { return args_[i_]; }

private:
    std::vector<std::string>& args_;
    size_t i_ = 0;
    bool endOfOptions_ = false;
};

// Before a command changes preferences: the preference file is there but can't be read, so
// nothing would be saved (Failure naming the file).
void requireWritable(const Defaults& defaults);
// After it changed them: the change was not saved (Failure naming the file).
void requireSaved(const Defaults& defaults);

// TEXT from the arguments (joined by spaces) or all of standard input; must be valid UTF-8
// without NUL characters.
std::string textArgument(const std::vector<std::string>& positional);
bool isValidUtf8(std::string_view text);

}  // namespace tarnwick::cli
