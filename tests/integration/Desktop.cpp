/*
 * Lets a test wait for other programs while its own Qt event loop keeps turning, which matters
 * because those programs may be asking this process for clipboard data. spinUntil() is the base:
 * spin(), run() and the editor's waits are built on it. The test editor is started from binDir()
 * and reports its text through a file in tempDir(), so its state is read by polling that file.
 */
#include "Desktop.h"

#include "insertion/x11/X11Workspace.h"

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace tarnwick::desktop {

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0. The limit is in seconds, and a slow condition can overrun it, as the clock is read only
// between calls.
bool spinUntil(const std::function<bool()>& done, double limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from taking a whole core.
        QThread::msleep(2);
    }
    return true;
}

// For the phrases "a b" and "c" the last rule reads "a b | c", and the plus sign lets several
// phrases follow each other in one utterance.
void prepareProgramFolders(const std::filesystem::path& root, const std::vector<std::string>& phrases) {
    for (const char* d : {"home", "config/Tarnwick", "data"}) std::filesystem::create_directories(root / d);
    std::ofstream(root / "config/Tarnwick/defaults.json") << R"({"welcomed": true, "sounds": false})";
    std::ofstream grammar(root / "phrases.gram");
    grammar << "#JSGF V1.0;\ngrammar phrases;\npublic <utterance> = <phrase>+;\n<phrase> = ";
    for (size_t i = 0; i < phrases.size(); ++i) grammar << (i ? " | " : "") << phrases[i];
    grammar << ";\n";
}

void spin(double seconds) {
    spinUntil([] { return false; }, seconds);
}

// A worker thread does the blocking pipe reads while the caller runs the event loop. Any status
// but 0 gives nothing, and output already read is dropped; standard error is not captured.
std::optional<std::string> run(const std::string& command, double limit) {
    std::atomic<bool> finished{false};
    std::string output;
    // Stays -1 if popen fails, so that counts as a failed command.
    int status = -1;
    std::thread worker([&] {
        std::string bounded = "timeout " + std::to_string(static_cast<int>(limit + 1)) + " " + command;
        if (FILE* pipe = popen(bounded.c_str(), "r")) {
            std::array<char, 4096> buf;
            size_t n;
            while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) output.append(buf.data(), n);
            status = pclose(pipe);
        }
        finished = true;
    });
    spinUntil([&] { return finished.load(); }, limit + 3);
    // The worker writes to this function's locals, so it must have ended before they are read or
    // go out of scope.
    worker.join();
    if (status != 0) return std::nullopt;
    return output;
}

std::filesystem::path binDir() {
    // The helper programs are built beside this one.
    if (const char* dir = std::getenv("TARNWICK_BIN_DIR")) return dir;
    // With the error code an unreadable link gives an empty path instead of an exception.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

std::filesystem::path tempDir() {
    // Made on first use, removed with everything in it when the test program ends.
    struct Dir {
        std::filesystem::path path;
        Dir() {
            std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-x11-XXXXXX").string();
            // mkdtemp replaces the X letters in place, hence the writable string. If it fails,
            // path stays empty and the destructor removes nothing.
            if (mkdtemp(pattern.data())) path = pattern;
        }
        ~Dir() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

Editor::Editor(const std::string& text, int selectFrom, int selectTo, const std::string& title,
               const std::string& windowClass) {
    static int count = 0;
    // Process id and counter keep the files of several editors, and of test programs running side
    // by side, apart.
    out_ = tempDir() / ("editor-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".txt");
    QStringList args{"--text",  QString::fromStdString(text), "--out", QString::fromStdString(out_.string()),
                     "--title", QString::fromStdString(title)};
    // A negative start means no selection; 0 and 11 select all of "hello there".
    if (selectFrom >= 0) args << "--select" << QString::number(selectFrom) << QString::number(selectTo);
    if (!windowClass.empty()) args << "-name" << QString::fromStdString(windowClass);  // Qt's own option
    auto env = QProcessEnvironment::systemEnvironment();
    // Makes Qt turn its accessibility on even when the desktop's switch is off.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    process_.setProcessEnvironment(env);
    process_.start(QString::fromStdString((binDir() / "tarnwick-test-editor").string()), args);
    // Lines other than "ready" are consumed and skipped. A timeout only leaves ready_ false, so
    // callers check ready().
    ready_ = spinUntil([&] { return process_.canReadLine() && process_.readLine().startsWith("ready"); }, 10);
}

Editor::~Editor() {
    process_.kill();
    // Waits for the process to end before its file is removed, so it cannot write the file again.
    process_.waitForFinished(2000);
    std::error_code ec;
    std::filesystem::remove(out_, ec);
}

// Reads the file afresh on each call. A file not yet written looks the same as an empty text, so
// tests poll for the text they expect.
std::string Editor::contents() const {
    std::ifstream in(out_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Editor::waitActive(double limit) {
    auto workspace = X11Workspace::create();
    if (!workspace) return false;
    return spinUntil(
        [&] {
            auto w = workspace->activeWindow();
            // Compared by process id, since several editors may share the default title.
            return w && w->pid == pid();
        },
        limit);
}

}  // namespace tarnwick::desktop
