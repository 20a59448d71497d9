/*
 * Runs a program to completion with the given arguments, input and environment overrides, and
 * collects its output, error text and exit status. One thread feeds the input, another drains
 * stderr and the caller drains stdout, all at once, so that neither process stalls on a full pipe.
 * The child is reaped only after all three are done.
 */
#include "fakes/Program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarnwick::testing {

namespace {
void readAll(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<size_t>(n));
    close(fd);
}
}  // namespace

// The pointers lead into the strings, so the vector must outlive the result and stay unmodified;
// the closing nullptr is the end marker that exec expects.
std::vector<char*> argvOf(std::vector<std::string>& strings) {
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& extraEnv) {
    // A program that exits without reading its input must not take the test down with it.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(argvStore);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        // Names are compared up to '=', so an extra "HOME=/x" replaces the inherited HOME instead
        // of appearing beside it.
        for (const auto& x : extraEnv) overridden |= x.substr(0, x.find('=')) == name;
        if (!overridden) envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp = argvOf(envStore);

    ProgramRun run;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A child that kept in[1] open would never see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held out[1] or err[1], readAll would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::thread writer([&] {
        size_t done = 0;
        while (spawned == 0 && done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(in[1]);
    });
    std::thread errors([&] { readAll(err[0], run.err); });
    readAll(out[0], run.out);
    writer.join();
    errors.join();
    if (spawned != 0) {
        run.err += "cannot run " + program + ": " + std::strerror(spawned);
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 3 gives 3; death by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace tarnwick::testing
