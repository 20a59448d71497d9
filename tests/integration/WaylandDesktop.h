#pragma once
// Helpers for the tests that drive the headless Wayland compositor of the test desktop
// (TARNWICK_TEST_WAYLAND_DISPLAY): programs started as its clients, the test editor on Qt's
// Wayland platform, a clipboard owner, terminals, and wl-copy/wl-paste as other clients.
// No X11 and no Qt in here.
#include "ClipboardSamples.h"
#include "insertion/InsertionServices.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "shortcuts/KeySyms.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::wl {

using namespace tarnwick::samples;

using namespace std::chrono_literals;

#define TARNWICK_REQUIRE_WAYLAND()                                                                  \
    do {                                                                                            \
        if (!std::getenv("TARNWICK_TEST_WAYLAND")) GTEST_SKIP() << "needs the test desktop's sway"; \
    } while (0)

inline std::string waylandDisplay() {
    const char* d = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY");
    return d ? d : "";
}

inline std::filesystem::path tempDir() {
    auto dir = std::filesystem::temp_directory_path() / ("tarnwick-wl-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Waits (in real time, at most `limit`) for `done`, checking now and then.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A program started with extra environment, its output read line by line; killed when dropped.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (env.count(key) || key == "DISPLAY") continue;
            envText.push_back(entry);
        }
        for (auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Waits for a line starting with `prefix` on its standard output.
    bool waitForLine(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto nl = buffer_.find('\n');
            while (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return true;
                nl = buffer_.find('\n');
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || pid_ <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[256];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::string buffer_;
};

inline std::map<std::string, std::string> waylandEnv() { return {{"WAYLAND_DISPLAY", waylandDisplay()}}; }

// Runs a shell command as another Wayland client; its standard output, or nothing on failure.
inline std::optional<std::string> run(const std::string& command) {
    std::string full = "WAYLAND_DISPLAY='" + waylandDisplay() + "' timeout 20 " + command;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

// wl-copy stays behind to serve what it copied until the selection changes: it must not keep
// the test's output open (the test runner waits for that to close).
inline bool copy(const std::string& arguments) {
    return run("wl-copy " + arguments + " </dev/null >/dev/null 2>&1").has_value();
}

inline std::optional<std::string> pasted(const std::string& type) {
    return run("wl-paste --no-newline --type '" + type + "'");
}

inline std::vector<std::string> offeredTypes() {
    std::vector<std::string> out;
    std::istringstream lines(run("wl-paste --list-types").value_or(""));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// A type given as "-" is never answered, as "+N" answered with madeUp(N).
class ClipOwner {
public:
    explicit ClipOwner(const ClipboardSnapshot& offers, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {std::string(TARNWICK_BIN_DIR) + "/tarnwick-test-wl-clipowner"};
        argv.insert(argv.end(), options.begin(), options.end());
        int n = 0;
        for (auto& [type, bytes] : offers) {
            if (bytes == "-" || isMadeUp(bytes)) {
                argv.push_back(type + "=" + bytes);
                continue;
            }
            auto file = tempDir() / ("offer-" + std::to_string(++n));
            std::ofstream(file, std::ios::binary) << bytes;
            argv.push_back(type + "=" + file.string());
        }
        process_ = std::make_unique<Process>(argv, waylandEnv());
        ready_ = process_->waitForLine("ready");
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

// The project's test editor on Qt's Wayland platform (app_id "tarnwick-test-editor").
class Editor {
public:
    explicit Editor(const std::string& text = "", const std::string& title = "Test Editor",
                    std::vector<std::string> extra = {}) {
        static int count = 0;
        out_ = tempDir() / ("editor-" + std::to_string(++count) + ".txt");
        auto env = waylandEnv();
        env["QT_QPA_PLATFORM"] = "wayland";
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        std::vector<std::string> argv = {std::string(TARNWICK_BIN_DIR) + "/tarnwick-test-editor",
                                         "--text",
                                         text,
                                         "--out",
                                         out_.string(),
                                         "--title",
                                         title};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = std::make_unique<Process>(argv, env);
        ready_ = process_->waitForLine("ready");
    }
    bool ready() const { return ready_; }
    std::string contents() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::unique_ptr<Process> process_;
    std::filesystem::path out_;
    bool ready_ = false;
};

// Waits until the compositor reports a window of the test editor with `title` as the focused one.
inline bool waitFocused(WaylandWorkspace& workspace, const std::string& title) {
    return waitFor([&] {
        auto w = workspace.activeWindow();
        return w && w->appId == "tarnwick-test-editor" && w->title == title;
    });
}

// A letter's keysym is its ASCII code.
inline uint32_t letterKeysym(char letter) { return static_cast<uint32_t>(letter); }

inline void type(Keystrokes& keys, const std::string& letters) {
    for (char c : letters) keys.key(Chord{letterKeysym(c), {}});
}

inline ClipboardSnapshot sorted(ClipboardSnapshot s) {
    std::sort(s.begin(), s.end());
    return s;
}

struct NoAccessibility : Accessibility {
    void selectedText(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    bool focusedIsTerminal() override { return false; }
};

// A terminal emulator on the compositor running a shell command, which gets the file it writes
// to as $OUT and creates $READY once it runs; killed when dropped.
class WaylandTerminal {
public:
    WaylandTerminal(const std::string& program, const std::string& command) {
        static int count = 0;
        out_ = tempDir() / ("terminal-" + std::to_string(++count) + ".out");
        ready_ = tempDir() / ("terminal-" + std::to_string(count) + ".ready");
        std::filesystem::remove(out_);
        std::filesystem::remove(ready_);
        auto env = waylandEnv();
        env["OUT"] = out_.string();
        env["READY"] = ready_.string();
        process_ = std::make_unique<Process>(std::vector<std::string>{program, "-e", "sh", "-c", command}, env);
    }
    bool waitReady(WaylandWorkspace& workspace, const std::string& appId) {
        return waitFor([&] {
            auto w = workspace.activeWindow();
            return std::filesystem::exists(ready_) && w && w->appId == appId;
        });
    }
    std::string output() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::unique_ptr<Process> process_;
    std::filesystem::path out_, ready_;
};

}  // namespace tarnwick::wl
