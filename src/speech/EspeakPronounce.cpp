// Runs espeak-ng for a word's phonemes. The word goes to its standard input, never onto a
// command line, so nothing in it can act as an option or reach a shell.
#include "speech/Phonemes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cctype>
#include <chrono>

extern char** environ;

namespace tarnwick::speech {

std::optional<std::string> pronounce(const std::string& word) {
    if (word.empty() || word.size() > 64) return std::nullopt;
    for (unsigned char c : word)
        if (std::iscntrl(c) || std::isspace(c)) return std::nullopt;

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("espeak-ng"), const_cast<char*>("-v"),    const_cast<char*>("en-us"),
                    const_cast<char*>("-q"),        const_cast<char*>("--ipa"), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        return std::nullopt;
    }
    std::string line = word + "\n";
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    [[maybe_unused]] ssize_t w = write(in[1], line.data(), line.size());
    close(in[1]);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    std::string ipa;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        ipa.append(buf, static_cast<size_t>(n));
        if (ipa.size() > 4096) {
            timedOut = true;
            break;
        }
    }
    close(out[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return ipaToPhones(ipa);
}

}  // namespace tarnwick::speech
