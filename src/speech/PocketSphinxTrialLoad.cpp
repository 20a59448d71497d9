#include "speech/PocketSphinxTrialLoad.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>

namespace tarnwick::speech {

namespace {
// The child of a trial load writes the library's error messages here, each ended by a NUL
// (a message may span lines).
int trialLogFd = -1;

void trialLogCallback(void*, err_lvl_t level, const char* format, ...) {
    if (level < ERR_ERROR || !format || trialLogFd < 0) return;
    char message[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) return;
    (void)::write(trialLogFd, message, std::min(static_cast<size_t>(n), sizeof message - 1) + 1);
}

// The last message, on one line, without the source file and line the library puts in front
// ("FATAL: \"mdef.c\", line 552: Error in header" → "Error in header").
std::string lastMessage(const std::string& log) {
    std::string last;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\0', start);
        if (end == std::string::npos) end = log.size();
        std::string message;
        for (size_t i = start; i < end; ++i) {
            const bool space = std::isspace(static_cast<unsigned char>(log[i]));
            if (!space) message += log[i];
            else if (!message.empty() && message.back() != ' ') message += ' ';
        }
        while (!message.empty() && message.back() == ' ') message.pop_back();
        if (auto at = message.find("\", line "); at != std::string::npos) {
            if (auto colon = message.find(": ", at); colon != std::string::npos) message.erase(0, colon + 2);
        }
        if (!message.empty()) last = message;
        start = end + 1;
    }
    return last;
}

}  // namespace

// Loads the model once in a child process. On some damaged model files the library ends the
// process (it calls exit() from whatever thread loads, tearing down a running program) or
// crashes; in a child that only tells us the model is unusable. Nothing when it loads.
std::optional<std::string> trialLoad(cmd_ln_t* config) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;  // can't try: the real load decides
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(out[0]);
        trialLogFd = out[1];
        err_set_callback(trialLogCallback, nullptr);
        ps_decoder_t* ps = ps_init(config);
        ::_exit(ps ? 0 : 3);
    }
    ::close(out[1]);
    // Bounded: a loader that hangs is as unusable as one that fails.
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool hung = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (log.size() < 65536) log.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!hung && WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (hung) return "the files did not finish loading";
    std::string why = lastMessage(log);
    return why.empty() ? "the files are damaged" : why;
}

}  // namespace tarnwick::speech
