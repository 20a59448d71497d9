// tarnwick-cli: the command-line front end over the core.
#include "cli/Cli.h"
#include "speech/ThreadWaits.h"

#include <iostream>

namespace tarnwick::cli {
// Handlers share this signature so that they fit the last column of the table below. Each receives
// the arguments after the command's name, returns the process exit code, and reports trouble by
// throwing to main.
int cleanCommand(std::vector<std::string>& args);
int scriptureCommand(std::vector<std::string>& args);
int expandCommand(std::vector<std::string>& args);
int transcribeCommand(std::vector<std::string>& args);
int listenCommand(std::vector<std::string>& args);
}  // namespace tarnwick::cli

using namespace tarnwick::cli;

namespace tarnwick::cli {
int settingsCommand(std::vector<std::string>& args);
int historyCommand(std::vector<std::string>& args);
int signinCommand(std::vector<std::string>& args);
int signoutCommand(std::vector<std::string>& args);
int accountCommand(std::vector<std::string>& args);
int editCommand(std::vector<std::string>& args);
int aiCommand(std::vector<std::string>& args);
int modelCommand(std::vector<std::string>& args);
}  // namespace tarnwick::cli

namespace {

int versionCommand(std::vector<std::string>& args) {
    // A throw may stand as one branch of a conditional when the other is void. The exception
    // reaches main, which prints this command's usage line and returns exitUsage.
    Args(args).positional().empty() ? void() : throw UsageError("takes no arguments");
    // The literals are joined at compile time, so TARNWICK_VERSION must itself expand to a string
    // literal.
    std::cout << "tarnwick " TARNWICK_VERSION "\n";
    return exitOk;
}

// One row per command; each command's code lives in its own file.
const Command commands[] = {
    {"version", "tarnwick-cli version", "print the program's version", versionCommand},
    {"clean",
     "tarnwick-cli clean [--polish] [--tone casual|natural|polished|literal] [--scripture|--no-scripture] "
     "[--snippet TRIGGER=TEXT]... [TEXT]",
     "expand snippets, then clean up TEXT (or standard input) on the device", cleanCommand},
    {"scripture", "tarnwick-cli scripture [TEXT]", "write spoken Bible references in standard form", scriptureCommand},
    {"expand", "tarnwick-cli expand [--snippet TRIGGER=TEXT]... [TEXT]",
     "replace snippet triggers, keeping the snippet markers", expandCommand},
    {"settings", "tarnwick-cli settings", "print the effective preferences as JSON", settingsCommand},
    {"history", "tarnwick-cli history [--search TEXT] [--json]", "list past dictations, newest first", historyCommand},
    {"signin", "tarnwick-cli signin EMAIL  (password from the terminal, or the first line of standard input)",
     "sign in to the Tarnwick server", signinCommand},
    {"signout", "tarnwick-cli signout", "sign out, here and on the server", signoutCommand},
    {"account", "tarnwick-cli account", "show the sign-in, the user and whether an update is available", accountCommand},
    {"edit", "tarnwick-cli edit --instruction TEXT [--selection TEXT] [--app NAME]",
     "rewrite a selection by the chosen AI, as a voice edit does", editCommand},
    {"ai",
     "tarnwick-cli ai [use tarnwick | use --url URL --model NAME [--key|--no-key] [--private-mode|--no-private-mode] "
     "| models | test]  (--key reads the API key from the terminal or standard input)",
     "show or choose the AI for polish and edits: your Tarnwick account or your own model", aiCommand},
    {"transcribe",
     "tarnwick-cli transcribe FILE [--vocabulary WORD]... [--partial] [--engine pocketsphinx|whisper] "
     "[--model NAME|FILE]",
     "print what is said in a recording (WAV, FLAC, OGG); --partial shows live text on stderr", transcribeCommand},
    {"listen", "tarnwick-cli listen [--seconds N] [--vocabulary WORD]...",
     "record from the microphone until Enter or Ctrl+C (or for N seconds with --seconds), then print what was "
     "said; live text on stderr",
     listenCommand},
    {"model", "tarnwick-cli model list | download NAME | remove NAME | use NAME|FILE|pocketsphinx",
     "list, download and remove Whisper models; choose the recognizer", modelCommand},
};

// The caller picks the stream: standard output when help was asked for, standard error when it
// accompanies a mistake.
void printHelp(std::ostream& out) {
    out << "usage: tarnwick-cli COMMAND [OPTIONS]\n\nDictation utility for the Linux desktop: the core, from the "
           "command line.\n\nCommands:\n";
    for (const auto& c : commands) {
        std::string name(c.name);
        // Summaries line up at a 12-character column: "ai" gets 10 spaces, "transcribe" gets 2.
        // The size test also keeps the unsigned subtraction from wrapping for a longer name, which
        // gets a single space.
        out << "  " << name << std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') << c.summary << "\n";
    }
    out << "\nRun 'tarnwick-cli COMMAND --help' for a command's options, 'tarnwick-cli --version' for the version.\n";
}

}  // namespace

int main(int argc, char** argv) {
    tarnwick::speech::preferSleepingThreadWaits(argv);
    std::vector<std::string> all(argv + 1, argv + argc);
    // The empty test must come first, since the others read all[0].
    if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
        printHelp(all.empty() ? std::cerr : std::cout);
        return all.empty() ? exitUsage : exitOk;
    }
    // Rewritten to the table's own name, so the flag runs through the same lookup, help check and
    // error handling as the command.
    if (all[0] == "--version" || all[0] == "-V") all[0] = "version";
    for (const auto& c : commands) {
        if (c.name != all[0]) continue;
        std::vector<std::string> args(all.begin() + 1, all.end());
        // Help is looked for before the command runs, so it wins wherever it stands, even as an
        // option's value: "edit --instruction --help" prints usage. After "--" the words are left
        // to the command, so "clean -- --help" does reach it.
        for (const auto& a : args) {
            if (a == "--") break;
            if (a == "--help" || a == "-h") {
                std::cout << "usage: " << c.usage << "\n" << c.summary << "\n";
                return exitOk;
            }
        }
        // Handlers are tried in order, so the specific types must stay ahead of std::exception.
        // Only a usage error repeats the usage line; the other two print the message alone and
        // return exitFailure.
        try {
            return c.run(args);
        } catch (const UsageError& e) {
            std::cerr << "tarnwick-cli " << c.name << ": " << e.what() << "\nusage: " << c.usage << "\n";
            return exitUsage;
        } catch (const Failure& e) {
            std::cerr << "tarnwick-cli " << c.name << ": " << e.what() << "\n";
            return exitFailure;
        } catch (const std::exception& e) {
            std::cerr << "tarnwick-cli " << c.name << ": " << e.what() << "\n";
            return exitFailure;
        }
    }
    // Reached only when no row matched, because a matching row returns from inside the loop. Names
    // are compared whole and case-sensitively, so "Clean" ends here.
    std::cerr << "tarnwick-cli: unknown command '" << all[0] << "'\n";
    printHelp(std::cerr);
    return exitUsage;
}
