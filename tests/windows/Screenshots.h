#pragma once
// Pictures of windows under the test X server, written to <build>/screenshots for review.
#include <gtest/gtest.h>
#include <QDir>
#include <QGuiApplication>
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace tarnwick::testing::screenshots {

// Decided before the application exists: the real X server when there is one.
inline const bool useX11 = [] {
    if (std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return true;
}();

// For a fixture's SetUp: pictures are taken only inside the test desktop.
inline void requireTestDesktop() {
    if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/test-services";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the test X server did not start";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
}

inline void save(QWidget& window, const QString& name) {
    window.show();
    window.raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(150);
    QString path = QString(TARNWICK_SCREENSHOT_DIR) + "/" + name + ".png";
    ASSERT_TRUE(window.grab().save(path)) << path.toStdString();
}

}  // namespace tarnwick::testing::screenshots
