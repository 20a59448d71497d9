// The desktop tests share one QApplication, created only when there is an X server (listing
// the tests happens without one).
#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (!listing && std::getenv("DISPLAY") && std::getenv("TARNWICK_TEST_X11")) {
        // The test program's own windows must not be mistaken for the editor's accessibility.
        // A desktop session runs its accessibility bus from the start; applications only
        // register with one that is already there.
        if (std::system("timeout 5 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                        "org.a11y.Bus.GetAddress >/dev/null 2>&1") != 0)
            std::fprintf(stderr, "no accessibility bus: selection tests will fall back to copying\n");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName("tarnwick");
    }
    return RUN_ALL_TESTS();
}
