// model: the Whisper models the user can download, and which recognizer dictation uses.
#include "cli/ModelCommands.h"

#include "cli/Cli.h"
#include "speech/ModelCatalogue.h"
#include "speech/ModelDownloader.h"
#include "speech/WhisperModelCheck.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace tarnwick::cli {

using namespace tarnwick::speech;

namespace {

// Shared between the SIGINT handler and the download. The handler does nothing but set this
// atomic, since little else may be done inside a signal handler.
std::atomic<bool> cancelRequested{false};
extern "C" void onCancel(int) { cancelRequested = true; }

// Looks a name up in the catalogue, and turns an unknown one into a usage error that lists the
// names there are.
const WhisperModel& catalogueModel(const std::string& name) {
    if (const WhisperModel* m = findWhisperModel(name)) return *m;
    std::string names;
    for (const auto& m : whisperModels()) names += (names.empty() ? "" : ", ") + m.name;
    throw UsageError("no model named '" + name + "' (there are " + names + ")");
}

int listModels(Args& a) {
    if (!a.positional().empty()) throw UsageError("list takes no arguments");
    const SpeechChoice choice = SpeechChoice::fromPreferences(Defaults());
    std::cout << std::left << std::setw(24) << "  MODEL" << std::setw(9) << "DISK" << std::setw(9) << "MEMORY"
              << std::setw(11) << "INSTALLED"
              << "ABOUT\n";
    for (const auto& m : whisperModels()) {
        // A model chosen by file path is stored as that path, so it matches no catalogue name and
        // no row gets the star; the closing line still shows it.
        const bool inUse = choice.engine == engine::whisper && choice.whisperModel == m.name;
        // The two-character marker and the 22-wide name together fill the 24 columns of the
        // header. The width has to be set again for each field, while left alignment stays in
        // force.
        std::cout << (inUse ? "* " : "  ") << std::setw(22) << m.name << std::setw(9) << megabytes(m.bytes) << std::setw(9)
                  << megabytes(m.memoryBytes) << std::setw(11) << (whisperModelInstalled(m) ? "yes" : "no") << m.note
                  << "\n";
    }
    std::cout << "\nDictation uses "
              << (choice.engine == engine::whisper ? "Whisper with " + choice.whisperModel : std::string("PocketSphinx"))
              << ". Models are kept in " << whisperModelDir().string() << ".\n";
    return exitOk;
}

int downloadCommand(Args& a) {
    auto names = a.positional();
    if (names.size() != 1) throw UsageError("download needs exactly one NAME");
    const WhisperModel& model = catalogueModel(names[0]);
    if (whisperModelInstalled(model)) {
        std::cout << model.name << " is already installed at " << whisperModelPath(model).string() << ".\n";
        return exitOk;
    }
    // Progress goes to standard error, so that is the stream tested; standard output carries only
    // the result.
    const bool tty = isatty(2) != 0;
    int lastPercent = -1;
    ModelDownload download;
    // Cleared before the download gets its pointer, so an earlier interrupt can't cancel this one.
    cancelRequested = false;
    download.cancel = &cancelRequested;
    download.progress = [&](int64_t received, int64_t total) {
        // Without a known total there is no percentage, and the division below would be by zero.
        if (total <= 0) return;
        const int percent = static_cast<int>(received * 100 / total);
        if (percent == lastPercent) return;
        // Off a terminal only multiples of ten get a line: 52 of 80 bytes is 65 %, which a
        // terminal shows and a log skips. This comes before lastPercent is updated, so that holds
        // the last percentage printed.
        if (!tty && percent % 10 != 0) return;
        lastPercent = percent;
        std::cerr << (tty ? "\r\033[K" : "") << "Downloading " << model.name << ": " << percent << " % of "
                  << megabytes(total) << (tty ? "" : "\n") << std::flush;
    };
    std::cerr << "Downloading " << model.name << " from " << whisperModelUrl(model) << "\n";
    // During the download Ctrl+C sets the flag instead of ending the process; the previous handler
    // is put back as soon as the call returns.
    auto previous = std::signal(SIGINT, onCancel);
    Status status = downloadModel(model, download);
    std::signal(SIGINT, previous);
    // Erases the progress line, if one was drawn, so that the result or the error message starts
    // on an empty line.
    if (tty && lastPercent >= 0) std::cerr << "\r\033[K" << std::flush;
    // A set Status is an error and an empty one is success. It is thrown only now, after the
    // handler is restored and the terminal line cleared.
    if (status) throw Failure(status->description());
    std::cout << "Installed " << model.name << " at " << whisperModelPath(model).string()
              << ". Dictate with it: tarnwick-cli model use " << model.name << "\n";
    return exitOk;
}

int removeCommand(Args& a) {
    auto names = a.positional();
    if (names.size() != 1) throw UsageError("remove needs exactly one NAME");
    const WhisperModel& model = catalogueModel(names[0]);
    // Read before the removal, because afterwards it could no longer tell "Removed" from "was not
    // installed".
    const bool was = whisperModelInstalled(model);
    if (Status status = removeModel(model)) throw Failure(status->description());
    Defaults defaults;
    SpeechChoice choice = SpeechChoice::fromPreferences(defaults);
    // Dictation must not stay set to a model that has just been removed. This also runs when the
    // model was not installed, so a preference left pointing at it is repaired too. Other choices
    // are left alone.
    if (choice.engine == engine::whisper && choice.whisperModel == model.name) {
        choice.engine = engine::pocketSphinx;
        choice.save(defaults);
        requireSaved(defaults);
        std::cout << "Dictation uses PocketSphinx again.\n";
    }
    std::cout << (was ? "Removed " + model.name + "." : model.name + " was not installed.") << "\n";
    return exitOk;
}

// Accepts three kinds of name, tried in order: the PocketSphinx engine, a catalogue model, then a
// path to a file. Whisper choices are checked before anything is saved, so a file that fails
// leaves the preferences as they were.
int useCommand(Args& a) {
    auto names = a.positional();
    if (names.size() != 1) throw UsageError("use needs a model NAME, a model FILE or pocketsphinx");
    Defaults defaults;
    // Comes first, so that unreadable preferences are reported before any model is checked or
    // choice made.
    requireWritable(defaults);
    SpeechChoice choice = SpeechChoice::fromPreferences(defaults);
    if (names[0] == engine::pocketSphinx) {
        choice.engine = engine::pocketSphinx;
        choice.save(defaults);
        requireSaved(defaults);
        std::cout << "Dictation uses PocketSphinx.\n";
        return exitOk;
    }
    const std::filesystem::path file = whisperModelFile(names[0]);
    if (!findWhisperModel(names[0])) {
        // A file of the user's own: kept by its absolute path, checked now rather than at dictation.
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(file, ec);
        if (auto checked = checkWhisperModel(absolute); !checked)
            throw Failure("The Whisper model " + absolute.string() + " " + checked.error().description());
        // A relative path would depend on the folder dictation is later started from.
        choice.whisperModel = absolute.string();
    } else {
        // Tested apart from the check below so that a model not yet downloaded gets the command
        // that fetches it.
        if (!std::filesystem::exists(file))
            throw Failure(names[0] + " is not installed. Download it first: tarnwick-cli model download " + names[0]);
        // What is in its place may not be the model (a link to a device, a pipe, a damaged file).
        if (auto checked = checkWhisperModel(file); !checked)
            throw Failure("The Whisper model " + file.string() + " " + checked.error().description());
        // Catalogue models are stored by name, not path; listing and removal compare against that
        // name.
        choice.whisperModel = names[0];
    }
    choice.engine = engine::whisper;
    choice.save(defaults);
    requireSaved(defaults);
    std::cout << "Dictation uses Whisper with " << choice.whisperModel << ".\n";
    return exitOk;
}

}  // namespace

// Starts from the saved preferences and changes only the returned copy, so command-line overrides
// last for one run. The model is not checked here; that is left to the caller.
SpeechChoice speechChoice(const std::optional<std::string>& engineName, const std::optional<std::string>& model) {
    SpeechChoice choice = SpeechChoice::fromPreferences(Defaults());
    if (engineName) {
        if (*engineName != engine::whisper && *engineName != engine::pocketSphinx)
            throw UsageError("--engine is pocketsphinx or whisper, got '" + *engineName + "'");
        choice.engine = *engineName;
    }
    if (model) {
        choice.whisperModel = *model;
        // A model given alone implies Whisper, even if the preferences say PocketSphinx. An
        // explicit engine wins: with "--engine pocketsphinx --model X" the engine stays
        // PocketSphinx and X is merely carried along.
        if (!engineName) choice.engine = engine::whisper;
    }
    return choice;
}

int modelCommand(std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("needs list, download, remove or use");
    const std::string action = args.front();
    // A named copy without the action word, because Args keeps a reference to the vector, which
    // must outlive it. The action has to be the first argument; an option placed before it is
    // reported as an unknown action.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    Args a(rest);
    if (action == "list") return listModels(a);
    if (action == "download") return downloadCommand(a);
    if (action == "remove") return removeCommand(a);
    if (action == "use") return useCommand(a);
    throw UsageError("unknown action '" + action + "'");
}

}  // namespace tarnwick::cli
