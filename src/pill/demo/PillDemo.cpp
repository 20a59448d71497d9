// Shows the floating control on the desktop and walks it through every look, so its drawing
// and its behaviour (drag, hover, clicks, no focus taken) can be tried by hand.
//   tarnwick-pill-demo [--bar] [--phase idle|preparing|listening|working|done|error]
#include "pill/PillPanel.h"
#include "pill/PillView.h"
#include "store/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <string>

using namespace tarnwick;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();

    // A private preference file: dragging the demo never moves the real control.
    QTemporaryDir dir;
    // The directory is declared before the preferences and the panel, so it is destroyed, and its
    // files removed, after both.
    Defaults defaults((dir.path() + "/defaults.json").toStdString());
    PillPanel panel(defaults);

    PillState state;
    state.pillStyle = args.contains("--bar") ? PillStyle::bar : PillStyle::button;
    state.hasLast = true;
    using Phase = PillState::Phase;
    const std::vector<std::pair<Phase, std::string>> steps{
        {Phase::idle, ""},
        {Phase::preparing, ""},
        {Phase::listening, ""},
        {Phase::working, "Polishing…"},
        {Phase::done, "Pasted"},
        {Phase::error,
         "Couldn't reach the microphone. Check that an input device is connected and not muted, then try again."},
    };
    size_t step = 0;
    // -1 when the option is absent, and only then does the cycle timer start. With a missing or
    // unknown phase name, step stays 0 and the demo rests on idle.
    const int fixed = int(args.indexOf("--phase"));
    auto show = [&] {
        state.phase = steps[step].first;
        state.message = steps[step].second;
        // Each phase starts without words; the live timer below fills them in again while
        // listening.
        state.liveText.clear();
        panel.setState(state);
    };
    if (fixed >= 0 && fixed + 1 < args.size()) {
        // The position of a name in this array is used as the index into steps, so both lists must
        // keep the same order and length.
        for (size_t i = 0; i < steps.size(); ++i)
            if (args[fixed + 1] ==
                QString::fromLatin1(std::array{"idle", "preparing", "listening", "working", "done", "error"}[i]))
                step = i;
    }
    show();

    // Clicks are only printed; they don't change the phase.
    panel.view()->onToggle = [] { std::cout << "toggle" << std::endl; };
    panel.view()->onCancel = [] { std::cout << "cancel" << std::endl; };
    panel.view()->onExactWords = [] { std::cout << "exact words" << std::endl; };

    QTimer cycle;
    QObject::connect(&cycle, &QTimer::timeout, [&] {
        // Wraps from the last look to the first: (5 + 1) % 6 = 0.
        step = (step + 1) % steps.size();
        show();
    });
    if (fixed < 0) cycle.start(3500);

    // While listening, words arrive and the level moves like a voice.
    const std::string words =
        "so this is what dictating into the pill looks like when the sentence keeps going "
        "for quite a while longer than the line can hold";
    // Length of the part of the sentence already shown, always ending at a word boundary.
    size_t shown = 0;
    double t = 0;
    QTimer live;
    QObject::connect(&live, &QTimer::timeout, [&] {
        if (state.phase != Phase::listening) {
            // Lets the next listening phase begin again at the first word.
            shown = 0;
            return;
        }
        // Matches the timer's 50 ms interval, so t runs in seconds.
        t += 0.05;
        // The product of sines stays within -1 and 1, so the level moves between 0.05 and 0.85.
        state.level = float(std::clamp(0.45 + 0.4 * std::sin(t * 7) * std::sin(t * 2.3), 0.0, 1.0));
        // t * 20 counts ticks, so a word arrives about every 0.3 s. A 3.5 s stop in the cycle
        // shows only part of the sentence; a fixed listening phase lets all of it arrive.
        if (int(t * 20) % 6 == 0 && shown < words.size()) {
            // Searching from shown + 1 skips the space found last time: 2 gives "so", then 7 gives
            // "so this".
            shown = words.find(' ', shown + 1);
            // No space follows the last word; taking the full length shows it and also ends the
            // growth through the condition above.
            if (shown == std::string::npos) shown = words.size();
            state.liveText = words.substr(0, shown);
        }
        panel.setState(state);
    });
    // Runs in every phase, but outside listening a tick only resets the word position.
    live.start(50);
    return app.exec();
}
