#pragma once
// One QApplication per test program, made on first use (after gtest has parsed its flags).
#include <QApplication>

namespace tarnwick::testing {

inline QApplication& qtApp(const char* platform = nullptr) {
    static int argc = 1;
    static char name[] = "pill_tests";
    static char* argv[] = {name, nullptr};
    if (platform) qputenv("QT_QPA_PLATFORM", platform);
    // Never destroyed: tearing Qt down among other static destructors at exit crashes.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace tarnwick::testing
