// Pictures of every window under the test X server, written to <build>/screenshots for review.
#include "Screenshots.h"
#include "WindowsFixture.h"
#include "speech/SpeechChoice.h"
#include "windows/AccountSection.h"
#include "windows/HistoryView.h"
#include "windows/MicrophoneSection.h"
#include "windows/SettingsView.h"
#include "windows/SpeechSection.h"
#include "windows/TypingSection.h"
#include "windows/WelcomeView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarnwick::testing {
namespace {

class ScreenshotTest : public WindowsTest {
protected:
    // A skip or failed assertion inside the helper returns from the helper alone, but GoogleTest
    // looks at the outcome after SetUp and then leaves out the test body, so no pictures are taken
    // outside the test desktop.
    void SetUp() override { screenshots::requireTestDesktop(); }
    // A failed picture ends the helper, not the calling test, so the pictures after it are still
    // tried.
    void save(QWidget& window, const QString& name) { screenshots::save(window, name); }
    void fillStore() {
        store->setVocabulary({"Dalvenport", "Lanternhall", "Graceloom", "Habakkuk"});
        store->setAppTones({{"Slack", Tone::casual}, {"Thunderbird", Tone::polished}, {"Terminal", Tone::literal}});
        auto address = Snippet::make("my address", "14 Orchard Lane\nLanternhall LH2 9QX");
        auto hours = Snippet::make("church office hours", "Tuesday to Friday, 9 am to 1 pm.");
        store->setSnippets({address, hours});
        runningApps = {"Firefox", "Slack", "Terminal"};
    }
};

TEST_F(ScreenshotTest, SettingsTabs) {
    fillStore();
    SettingsView view(*store, services());
    // The order follows the tab indexes: index 2 is Words and is saved as settings-words. If a tab
    // moves in SettingsView, its name has to move here too.
    const char* names[] = {"settings-general", "settings-styles", "settings-words", "settings-snippets", "settings-privacy"};
    for (int i = 0; i < 5; ++i) {
        view.tabs()->setCurrentIndex(i);
        save(view, names[i]);
    }
    trusted = true;
    canRegister = [](const Trigger& t) { return t != Trigger::defaultEdit(); };  // taken by another program
    account.setUser(true, "ada@example.com", "Ada Lovelace");
    store->setDictateTrigger(Trigger::holding(HoldKey::fn));
    // General must be in sight before the time moves on, because the permission is polled only
    // while that tab is shown. Two seconds is one polling period.
    view.tabs()->setCurrentIndex(0);
    queue.advance(Seconds(2));
    save(view, "settings-general-signed-in");
}

TEST_F(ScreenshotTest, MicrophoneAndTypingSections) {
    // Declared before the view, which gets pointers to both through its services: locals are
    // destroyed in reverse order, so these outlive it.
    InputPreferences input(*defaults);
    FakeInputDevices devices;
    devices.devices = {{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo"}, {"bluez_input.headset", "Headset"}};
    input.setAutoStopSeconds(2);
    auto s = services();
    s.inputDevices = &devices;
    s.inputPreferences = &input;
    SettingsView view(*store, s);
    view.show();
    auto* section = view.findChild<QComboBox*>("microphone");
    auto* spacing = view.findChild<QCheckBox*>("spaceBeforePaste");
    ASSERT_TRUE(section && spacing);
    // Only a direct child is wanted: the scroll area of the General page itself, not one nested
    // deeper in its sections.
    auto* page = view.tabs()->widget(0)->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(page, nullptr);
    // The later call wins if both controls cannot fit, so the microphone box is sure to be in the
    // picture and the spacing box is there if the height allows.
    page->ensureWidgetVisible(spacing, 0, 120);
    page->ensureWidgetVisible(section, 0, 60);
    ASSERT_TRUE(devices.show);
    devices.show(0.62f);
    save(view, "settings-microphone");
    // This id matches neither of the two devices above, so the picture shows a chosen microphone
    // that is not there.
    input.setMicrophone("bluez_input.usb-Podcast-Mic");
    // The callback may be gone once the choice has changed, so it is tested here instead of
    // required.
    if (devices.show) devices.show(0.35f);
    save(view, "settings-microphone-missing");
}

TEST_F(ScreenshotTest, SpeechSection) {
    // base.en installed and in use, small.en downloading.
    const auto* base = speech::findWhisperModel("base.en");
    // An ofstream does not create directories: without this the write below would fail silently
    // and base.en would not count as installed.
    std::filesystem::create_directories(speech::whisperModelDir());
    std::ofstream(speech::whisperModelPath(*base)) << "model";
    speech::SpeechChoice{speech::engine::whisper, "base.en"}.save(*defaults);
    SpeechModelActions actions;
    actions.defaults = defaults.get();
    actions.download = [](const speech::WhisperModel&, std::function<void(int64_t, int64_t)> progress,
                          const std::atomic<bool>* cancel) -> Status {
        progress(420, 1000);
        // Holds the download at 420 of 1000, or 42%, until it is cancelled. The limit of 6000
        // waits of 10 ms ends it after about a minute if no cancel comes.
        for (int i = 0; i < 6000 && !cancel->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return TarnwickError{"cancelled"};
    };
    QWidget window;
    window.setWindowTitle("Tarnwick Settings");
    auto* layout = new QVBoxLayout(&window);
    auto* section = new SpeechSection(actions);
    // Adding the section to the layout makes the window its parent, so the window deletes it.
    layout->addWidget(section);
    window.resize(600, 520);
    section->startDownload("small.en");
    // About one second in which events are handled, so that the reported progress can reach the
    // section before the picture.
    for (int i = 0; i < 100; ++i) QTest::qWait(10);
    save(window, "settings-speech");
}

TEST_F(ScreenshotTest, HistoryWindow) {
    addHistory("Slack", "so um can we ship it on friday", "Can we ship it on Friday?", std::nullopt, 7200);
    addHistory("Thunderbird", "hi bob thanks for the notes", "Hi Bob, thanks for the notes.", "make it warmer", 3600);
    addHistory("", "new line bullet milk bullet eggs", "• Milk\n• Eggs", std::nullopt, 600);
    addHistory("Firefox", "the quick brown fox jumps over the lazy dog and then keeps running all the way to the river",
               "The quick brown fox jumps over the lazy dog, and then keeps running all the way to the river.", std::nullopt,
               60);
    HistoryView view(*store);
    view.resize(620, 520);
    save(view, "history");
    // The store still holds the four entries above; it is the query, matching none of them, that
    // empties this list.
    HistoryView empty(*store);
    empty.setQuery("nothing matches this");
    empty.resize(560, 460);
    save(empty, "history-empty");
}

TEST_F(ScreenshotTest, WelcomeWindow) {
    WelcomeView view(*store, services());
    save(view, "welcome");
    trusted = true;
    account.setUser(true, "ada@example.com", "Ada");
    view.refresh();
    save(view, "welcome-done");
}

TEST_F(ScreenshotTest, AccountSection) {
    QWidget frame;
    // With margins of 14 on both sides the section gets 540 - 28 = 512 pixels of width.
    frame.setFixedWidth(540);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* section = new AccountSection(&account);
    layout->addWidget(section);
    save(frame, "account-signed-out");
    section->findChild<QLineEdit*>("email")->setText("ada@example.com");
    section->findChild<QLineEdit*>("password")->setText("secret");
    section->findChild<QPushButton*>("signIn")->click();
    account.signIns.back().done("Wrong email or password.");
    save(frame, "account-error");
    // This second request is left unanswered, which keeps the section busy for the picture. The
    // setUser call below then signs in without it.
    section->findChild<QPushButton*>("signIn")->click();
    save(frame, "account-busy");
    account.setUser(true, "ada@example.com", "Ada Lovelace");
    save(frame, "account-signed-in");
}

}  // namespace
}  // namespace tarnwick::testing
