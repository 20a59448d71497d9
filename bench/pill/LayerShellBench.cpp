// What the floating control costs on Wayland, where it is painted off screen into shared
// buffers: frames per second, CPU time per second of wall time and resident memory, while
// listening (a level reading every 2048 samples at 48 kHz, as the microphone delivers them, and
// a growing live line) and while idle. Needs a compositor with layer surfaces: run it inside
// scripts/test-services (its headless sway), or in a sway or Hyprland session.
#include "pill/PillView.h"
#include "pill/wayland/LayerShellPanel.h"
#include "store/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tarnwick;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Sleeps in the event loop, so the CPU time measured is the control's alone.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* test = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY")) setenv("WAYLAND_DISPLAY", test, 1);
    if (!LayerShellPanel::available()) {
        std::puts("bench-pill: skipped, needs a Wayland compositor with layer surfaces (run inside scripts/test-services)");
        return 0;
    }
    // Qt itself needs no display here: the control talks to the compositor on its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path config = std::filesystem::temp_directory_path() / "tarnwick-bench-pill";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication app(argc, argv);
    Defaults defaults;

    const long before = residentKiB();
    LayerShellPanel panel(defaults);
    panel.setState(PillState{});
    for (int waited = 0; !panel.mapped() && waited < 30000; waited += 50) runFor(50);
    if (!panel.mapped()) {
        std::puts("bench-pill: the control never showed");
        return 1;
    }
    runFor(500);
    const long shown = residentKiB();

    auto measure = [&](const char* what, int ms, const std::function<void()>& setUp) {
        setUp();
        const int frames = panel.framesPresented();
        const double cpu = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        runFor(ms);
        const double wall = double(clock.elapsed()) / 1000;
        std::printf("%-28s %6.1f frames/s   CPU %5.1f ms per s   RSS %6.1f MiB\n", what,
                    (panel.framesPresented() - frames) / wall, (cpuSeconds() - cpu) * 1000 / wall,
                    double(residentKiB()) / 1024);
    };

    // Listening: level readings at the microphone's rate, and the live line growing by a word a second.
    PillState listening;
    listening.phase = PillState::Phase::listening;
    QTimer readings;
    readings.setInterval(int(std::lround(2048.0 / 48000 * 1000)));
    int reading = 0;
    QObject::connect(&readings, &QTimer::timeout, [&] {
        ++reading;
        listening.level = float(0.5 + 0.45 * std::sin(reading * 0.7));
        if (reading % 23 == 0) listening.liveText += "word ";
        panel.view()->setState(listening);
    });
    measure("listening (5 s)", 5000, [&] {
        panel.setState(listening);
        readings.start();
    });
    readings.stop();

    measure("back to idle (1 s)", 1000, [&] { panel.setState(PillState{}); });
    measure("idle, settled (5 s)", 5000, [] {});

    std::printf("resident memory: %.1f MiB before the control, %.1f MiB with it shown (+%.1f MiB)\n", double(before) / 1024,
                double(shown) / 1024, double(shown - before) / 1024);
    std::filesystem::remove_all(config);
    return 0;
}
