// tarnwick: the command the user and their desktop run. Requests for the running program
// (compositor key bindings call it on every press and release) go straight to its socket
// from this small program, which loads no toolkit; starting Tarnwick itself hands over to the
// desktop program.
#include "app/InstanceSocket.h"
#include "app/ShortcutCommand.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

const char* usage =
    "usage: tarnwick [--status | --settings | --quit | --version | --help]\n"
    "       tarnwick --press dictate|edit|paste-last|exact-words\n"
    "       tarnwick --release dictate|edit\n"
    "       tarnwick --toggle dictate|edit\n"
    "\n"
    "Dictation for the Linux desktop. Without options, starts Tarnwick in the tray (or, when it\n"
    "is already running, opens its Settings window).\n"
    "  --status          print the running instance's state as JSON\n"
    "  --settings        open the running instance's Settings window\n"
    "  --quit            ask the running instance to quit\n"
    "  --press ACTION    a key bound to ACTION went down (bind it in your desktop's shortcuts)\n"
    "  --release ACTION  that key went up: after a quick press the recording goes on until the\n"
    "                    next press, after a longer one it stops (push-to-talk)\n"
    "  --toggle ACTION   start ACTION's recording, or stop it (for desktops that only report\n"
    "                    presses)\n"
    "ACTION: dictate, edit (edit the selection by voice), paste-last (paste the last result\n"
    "again), exact-words (swap the last result for the exact spoken words).\n";

// The desktop program: beside this one in the build tree, in libexec once installed.
fs::path desktopProgram() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    for (fs::path candidate :
         {self.parent_path() / "tarnwick-desktop", self.parent_path().parent_path() / "libexec" / "tarnwick-desktop"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return {};
}

int startDesktop(char** argv) {
    fs::path program = desktopProgram();
    if (program.empty()) {
        std::cerr << "tarnwick: the desktop program (tarnwick-desktop) is missing; reinstall Tarnwick\n";
        return 1;
    }
    // whisper.cpp's threads should sleep, not spin, while they wait for each other; OpenMP reads
    // this once when it loads (an explicit choice of the user's is kept).
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    execv(program.c_str(), argv);
    std::cerr << "tarnwick: can't start " << program.string() << "\n";
    return 1;
}

// Sends one request to the running instance and reports like the command line expects.
int request(const std::string& line) {
    auto where = instanceSocket::path();
    if (!where) {
        std::cerr << "tarnwick: " << where.error().description() << "\n";
        return 1;
    }
    auto reply = instanceSocket::exchange(line);
    auto& answer = reply.answer;
    if (!answer) {
        if (reply.reached)
            std::cerr << "tarnwick: Tarnwick is running but not answering (busy or stuck); nothing was done\n";
        else std::cerr << "tarnwick: Tarnwick is not running\n";
        return 1;
    }
    if (line == "status") {
        std::cout << *answer << "\n";
        return 0;
    }
    if (*answer != "ok") {
        std::cerr << "tarnwick: " << *answer << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return startDesktop(argv);
    std::string option = argv[1];
    if (argc == 2) {
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            return 0;
        }
        if (option == "--version") {
            std::cout << "tarnwick " TARNWICK_VERSION "\n";
            return 0;
        }
        if (option == "--status" || option == "--settings" || option == "--quit") return request(option.substr(2));
    }
    if (argc == 3) {
        if (auto command = ShortcutCommand::fromArguments(option, argv[2])) return request(command->request());
    }
    if (option == "--press" || option == "--release" || option == "--toggle")
        std::cerr << "tarnwick: " << option << " takes one of "
                  << (option == "--press" ? "dictate, edit, paste-last, exact-words" : "dictate, edit") << "\n";
    else std::cerr << "tarnwick: unknown option " << option << "\n" << usage;
    return 2;
}
