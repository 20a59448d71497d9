#pragma once
// Runs a program to its end with given input, collecting what it writes; for tests of the
// command-line programs and of an installed copy.
#include <string>
#include <vector>

namespace tarnwick::testing {

struct ProgramRun {
    int status = -1;  // exit status; -1 when it could not start or was killed by a signal
    std::string out;
    std::string err;
};

// The strings as the null-terminated array exec and posix_spawn take; it points into `strings`.
std::vector<char*> argvOf(std::vector<std::string>& strings);

// `program` is a path, or a name looked up in PATH. `extraEnv` entries ("NAME=value") are added
// to (and override) this process's environment.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = {},
                      const std::vector<std::string>& extraEnv = {});

}  // namespace tarnwick::testing
