// The text before the caret in real applications, where users dictate: a GTK 3 editor, a Qt 6
// editor and an office suite, each started fresh, typed into, then pasted into several times with
// spacing on. Each paste must join the sentence before it as typing would, every time.
#include "insertion/AtspiAccessibility.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/x11/QtClipboard.h"
#include "insertion/x11/X11Keystrokes.h"
#include "insertion/x11/X11Workspace.h"
#include "integration/Desktop.h"
#include "integration/RealApps.h"

#include <chrono>
#include <cstdio>

namespace tarnwick::desktop {
namespace {

class CaretTextInRealApps : public ::testing::TestWithParam<AppSpec> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        if (!RealApp::installed(GetParam()))
            GTEST_SKIP() << GetParam().program << " is not installed: no " << GetParam().row << " row here";
        workspace = X11Workspace::create();
        keystrokes = X11Keystrokes::create();
        ASSERT_TRUE(workspace && keystrokes);
        clipboard = std::make_shared<QtClipboard>();
        accessibility = std::make_shared<AtspiAccessibility>(queue, [this] { return workspace->focusedProcess(); });
        inserter = ClipboardInserter::create(queue, clipboard, keystrokes, accessibility);
        inserter->setSpacing([] { return true; });
    }

    // The program's own reading, timed.
    std::optional<std::string> before(double& ms) {
        bool finished = false;
        std::optional<std::string> text;
        auto started = std::chrono::steady_clock::now();
        accessibility->textBeforeCaret([&](std::optional<std::string> t) {
            finished = true;
            text = std::move(t);
        });
        EXPECT_TRUE(spinUntil([&] { return finished; }, 5));
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return text;
    }

    QtQueue queue;
    std::shared_ptr<X11Workspace> workspace;
    std::shared_ptr<X11Keystrokes> keystrokes;
    std::shared_ptr<QtClipboard> clipboard;
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<ClipboardInserter> inserter;
};

TEST_P(CaretTextInRealApps, EveryPasteIsSpacedFromTheSentenceBeforeIt) {
    const AppSpec& spec = GetParam();
    if (spec.open) GTEST_SKIP() << spec.row << ": " << spec.open;
    // Qt keeps its accessibility off unless the desktop's switch is on when it starts: switched
    // on as the program does when the user agrees.
    std::optional<bool> on;
    bool answered = false;
    accessibility->setToolkitAccessibility(true, [&](std::optional<bool> now) {
        answered = true;
        on = now;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }, 10));
    ASSERT_EQ(on, true) << "the desktop's accessibility switch could not be turned on";

    RealApp app(spec);
    ASSERT_TRUE(app.activateX11()) << spec.program << " did not open its window";
    ASSERT_TRUE(app.waitReadable(spec.startLimit)) << spec.program << " shows no text to accessibility tools";
    // A Qt editor shown and focused can still be busy laying itself out, and drop a key.
    spin(1.0);
    ASSERT_TRUE(run("xdotool type --delay 40 'Trial.'"));
    ASSERT_TRUE(spinUntil([&] { return app.text() == "Trial."; }, 5)) << app.text().value_or("<unreadable>");

    std::string expected = "Trial.";
    const char* pastes[] = {"Does it work?", "Again.", "Again.", "Again.", "Again."};
    int spaced = 0;
    for (const char* text : pastes) {
        double ms = 0;
        auto seen = before(ms);
        std::printf("[ figures ] %s: text before the caret %s in %.1f ms\n", spec.row,
                    seen ? ("\"" + *seen + "\"").c_str() : "unreadable", ms);
        bool done = false;
        inserter->paste(text, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, 5));
        expected += std::string(" ") + text;
        if (spinUntil([&] { return app.text() == expected; }, 5)) ++spaced;
        else ADD_FAILURE() << "after pasting \"" << text << "\": " << app.text().value_or("<unreadable>");
        expected = app.text().value_or(expected);
        spin(0.3);
    }
    std::printf("[ figures ] %s: %d of %zu pastes spaced\n", spec.row, spaced, std::size(pastes));
}

INSTANTIATE_TEST_SUITE_P(RealApps, CaretTextInRealApps, ::testing::ValuesIn(realApps()),
                         [](const ::testing::TestParamInfo<AppSpec>& info) { return std::string(info.param.row); });

}  // namespace
}  // namespace tarnwick::desktop
