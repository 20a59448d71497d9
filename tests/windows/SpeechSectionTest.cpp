/*
 * Drives the speech settings section by clicking its widgets, with downloading, deleting, checking
 * and file picking replaced by callbacks on the fixture. A click starts a download on another
 * thread, where it blocks until the test releases or cancels it, so the states in between can be
 * looked at without a race. The outcome comes back through the event loop, which is why the tests
 * spin in waitUntil() before they check it. What was chosen is read from the stored preferences,
 * not from the widgets, and each choice put to work is also logged in order.
 */
#include "WindowsFixture.h"
#include "speech/SpeechChoice.h"
#include "windows/SpeechSection.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using speech::SpeechChoice;

// A download the test drives: it reports progress, then waits for the test to let it finish
// (writing the file as the real one does) or for cancel.
struct ScriptedDownload {
    std::mutex mutex;
    std::condition_variable changed;
    // Stays true once release() has set it, so a later run() on the same fixture goes straight
    // through without waiting.
    bool finish = false;
    // Set before the click that starts the download: the test writes it without taking the mutex,
    // and run() reads it on the download thread.
    std::optional<std::string> failWith;

    // An empty Status means success; an error carries the text that the section then shows.
    Status run(const speech::WhisperModel& model, const std::function<void(int64_t, int64_t)>& progress,
               const std::atomic<bool>* cancel) {
        // Reported before the mutex is taken, so the callback never runs with it held. The first
        // test waits for the bar to show this 250.
        progress(250, 1000);
        // wait_for gives the mutex up while it sleeps, which lets release() take it. The loop is
        // bounded: 6000 waits of 10 ms, so about a minute.
        std::unique_lock lock(mutex);
        // Cancel is only a flag (the real download looks at it between reads), so look at it
        // often: nothing wakes this wait when it is set.
        for (int i = 0; i < 6000 && !finish && !cancel->load(); ++i) changed.wait_for(lock, std::chrono::milliseconds(10));
        // Cancel is looked at before failWith and before the file is written, so a cancelled
        // download reports the cancel and leaves no model behind, even if it was released as well.
        if (cancel->load()) return TarnwickError{"The download of " + model.name + " was cancelled."};
        if (failWith) return TarnwickError{*failWith};
        fs::create_directories(speech::whisperModelDir());
        // The stream is a temporary, so the file is closed and complete before success is
        // returned. Its 5 bytes also get past the check below, which refuses files under 4.
        std::ofstream(speech::whisperModelPath(model)) << "model";
        return std::nullopt;
    }
    // The flag is set under the mutex that the waiting thread holds while testing it; the notify
    // then ends the current 10 ms wait early.
    void release() {
        std::lock_guard lock(mutex);
        finish = true;
        changed.notify_all();
    }
};

class SpeechSectionTest : public WindowsTest {
protected:
    // Builds the section on first use, so a test can set notice or other inputs beforehand and
    // have the section start with them. It is shown at once because isVisible() is false for every
    // child of a window that isn't.
    SpeechSection& section() {
        if (!section_) {
            SpeechModelActions actions;
            actions.defaults = defaults.get();
            actions.download = [this](const speech::WhisperModel& m, std::function<void(int64_t, int64_t)> p,
                                      const std::atomic<bool>* c) { return download.run(m, p, c); };
            // A file that is already gone is no error here: fs::remove just returns false for it.
            actions.remove = [](const speech::WhisperModel& m) -> Status {
                fs::remove(speech::whisperModelPath(m));
                return std::nullopt;
            };
            // The texts are ends of sentences, which the section works into a longer message.
            // Existence must be tested first, since file_size throws for a missing file. A file
            // holding "x" is 1 byte and counts as damaged; "a whole model" is 13 bytes and passes.
            actions.check = [](const fs::path& file) -> std::optional<std::string> {
                if (!fs::exists(file)) return "doesn't exist.";
                if (fs::file_size(file) < 4) return "is damaged or not a Whisper model. Download it again.";
                return std::nullopt;
            };
            actions.notice = [this] { return notice; };
            actions.chooseFile = [this] { return chosenFile; };
            // Copies the choice out of the stored preferences, so an entry is right only if the
            // section saves before it makes this call.
            actions.chosen = [this] { chosen.push_back(choice()); };
            actions.changed = &changed;
            section_ = std::make_unique<SpeechSection>(actions);
            section_->show();
        }
        return *section_;
    }
    // Looks through all descendants by object name. Names for a model's row are a role, a colon
    // and the model's name, as in "download:base.en"; a name not found fails the test and is
    // printed.
    template <typename T>
    T* find(const QString& name) {
        auto* w = section().findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    bool shown(const QString& name) { return find<QWidget>(name)->isVisible(); }
    // Queued calls from the download thread arrive through the event loop.
    bool waitUntil(const std::function<bool()>& done) {
        // qWait runs the event loop for 10 ms at a time, up to about 30 seconds in all. The last
        // call of done() gives the verdict, so running out of time returns false instead of
        // hanging.
        for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
        return done();
    }
    SpeechChoice choice() { return SpeechChoice::fromPreferences(*defaults); }

    ScriptedDownload download;
    std::string notice;
    std::optional<fs::path> chosenFile;
    std::vector<SpeechChoice> chosen;  // the choices put to work, in order
    Signal<> changed;
    // Declared last so that it is destroyed first, while the members its callbacks and signal
    // pointer refer to still exist.
    std::unique_ptr<SpeechSection> section_;
};

TEST_F(SpeechSectionTest, StartsWithPocketSphinxAndEveryModelToDownload) {
    // Index 0 is PocketSphinx and index 1 is Whisper; the other tests rely on the same order.
    EXPECT_EQ(find<QComboBox>("speechEngine")->currentIndex(), 0);
    for (const auto& m : speech::whisperModels()) {
        const QString id = QString::fromStdString(m.name);
        EXPECT_TRUE(shown("download:" + id)) << m.name;
        EXPECT_FALSE(shown("use:" + id)) << m.name;
        EXPECT_FALSE(shown("progress:" + id)) << m.name;
    }
    EXPECT_FALSE(shown("speechNotice"));
}

TEST_F(SpeechSectionTest, ADownloadShowsProgressAndIsUsedWhenDone) {
    QTest::mouseClick(find<QPushButton>("download:base.en"), Qt::LeftButton);
    EXPECT_TRUE(section().downloading());
    EXPECT_TRUE(shown("cancel:base.en"));
    // Progress comes from the other thread, so it has to be waited for. The download then stays
    // blocked at 250 until release(), which keeps the disabled button below stable.
    ASSERT_TRUE(waitUntil([&] { return find<QProgressBar>("progress:base.en")->value() == 250; }));
    EXPECT_FALSE(find<QPushButton>("download:tiny.en")->isEnabled());  // one at a time
    download.release();
    ASSERT_TRUE(waitUntil([&] { return !section().downloading(); }));
    EXPECT_FALSE(shown("progress:base.en"));
    EXPECT_TRUE(shown("remove:base.en"));
    EXPECT_EQ(find<QLabel>("state:base.en")->text(), "In use");
    // Nobody pressed "use": finishing the download moved the stored choice from PocketSphinx to
    // this model.
    EXPECT_EQ(choice().engine, speech::engine::whisper);
    EXPECT_EQ(choice().whisperModel, "base.en");
    EXPECT_EQ(find<QComboBox>("speechEngine")->currentIndex(), 1);

    // Removing the model in use goes back to PocketSphinx.
    QTest::mouseClick(find<QPushButton>("remove:base.en"), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(speech::whisperModelPath(*speech::findWhisperModel("base.en"))));
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx);
    EXPECT_TRUE(shown("download:base.en"));
}

TEST_F(SpeechSectionTest, CancelAndFailuresSaySoAndLeaveTheChoiceAlone) {
    QTest::mouseClick(find<QPushButton>("download:tiny.en"), Qt::LeftButton);
    // The cancel may come before run() has reached its wait. That is fine, as the loop tests the
    // flag before it first sleeps.
    QTest::mouseClick(find<QPushButton>("cancel:tiny.en"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section().downloading(); }));
    EXPECT_EQ(section().error(), "The download of tiny.en was cancelled.");
    EXPECT_TRUE(shown("download:tiny.en"));
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx);

    download.failWith = "Not enough disk space.";
    // Released before the click, so the second download doesn't block and goes directly to
    // failWith.
    download.release();
    QTest::mouseClick(find<QPushButton>("download:tiny.en"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section().downloading(); }));
    EXPECT_EQ(section().error(), "Not enough disk space.");
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx);
}

TEST_F(SpeechSectionTest, WhisperWithoutAModelAsksForOne) {
    auto* engine = find<QComboBox>("speechEngine");
    engine->setCurrentIndex(1);
    // Setting the index from code doesn't send activated, which Qt keeps for a choice made by the
    // user, so the test sends it itself.
    Q_EMIT engine->activated(1);
    // The engine is stored even though its model is missing; only the error tells the user what is
    // still needed.
    EXPECT_EQ(choice().engine, speech::engine::whisper);
    EXPECT_TRUE(section().error().contains("doesn't exist. Download a model below, or choose a model file."))
        << section().error().toStdString();
}

TEST_F(SpeechSectionTest, AModelFileOfTheUsersOwnIsCheckedBeforeItIsChosen) {
    const fs::path broken = home.root() / "broken.bin", good = home.root() / "mine.bin";
    std::ofstream(broken) << "x";
    std::ofstream(good) << "a whole model";
    chosenFile = broken;
    QTest::mouseClick(find<QPushButton>("chooseModelFile"), Qt::LeftButton);
    EXPECT_TRUE(section().error().contains("is damaged")) << section().error().toStdString();
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx);

    chosenFile = good;
    QTest::mouseClick(find<QPushButton>("chooseModelFile"), Qt::LeftButton);
    // A good file clears the error left by the broken one.
    EXPECT_EQ(section().error(), "");
    EXPECT_EQ(choice().engine, speech::engine::whisper);
    // The user's own file is stored by its full path in the same field that otherwise holds a
    // model name such as "base.en".
    EXPECT_EQ(choice().whisperModel, good.string());
    EXPECT_EQ(find<QLabel>("ownModel")->text(), QString::fromStdString("In use: " + good.string()));
}

TEST_F(SpeechSectionTest, TheFallbackNoticeIsShown) {
    notice = "The Whisper model /x/ggml-base.en.bin doesn't exist. Using PocketSphinx instead.";
    EXPECT_TRUE(shown("speechNotice"));
    EXPECT_EQ(find<QLabel>("speechNotice")->text(), QString::fromStdString(notice));
}

TEST_F(SpeechSectionTest, EveryNewChoiceIsPutToWorkAtOnce) {
    auto* engine = find<QComboBox>("speechEngine");
    engine->setCurrentIndex(1);
    Q_EMIT engine->activated(1);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.back(), (SpeechChoice{speech::engine::whisper, "base.en"}));

    // The chosen model arrives: tried again, though the choice itself is unchanged.
    QTest::mouseClick(find<QPushButton>("download:base.en"), Qt::LeftButton);
    download.release();
    ASSERT_TRUE(waitUntil([&] { return !section().downloading(); }));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen.back(), (SpeechChoice{speech::engine::whisper, "base.en"}));

    const fs::path mine = home.root() / "mine.bin";
    std::ofstream(mine) << "a whole model";
    chosenFile = mine;
    QTest::mouseClick(find<QPushButton>("chooseModelFile"), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen.back(), (SpeechChoice{speech::engine::whisper, mine.string()}));

    QTest::mouseClick(find<QPushButton>("use:base.en"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("remove:base.en"), Qt::LeftButton);
    // Three entries so far, one more for "use" and one for "remove", which falls back to
    // PocketSphinx: five.
    ASSERT_EQ(chosen.size(), 5u);
    EXPECT_EQ(chosen.back().engine, speech::engine::pocketSphinx);
}

TEST_F(SpeechSectionTest, TheNoticeFollowsTheRecognizerLoadedInTheBackground) {
    // This first call builds the section while the notice is empty, so the text checked later can
    // only have arrived through the changed signal.
    EXPECT_FALSE(shown("speechNotice"));
    notice = "The Whisper model /x/ggml-base.en.bin is damaged. Using PocketSphinx instead.";
    changed.emit();  // the model failed to load after the section was shown
    EXPECT_TRUE(shown("speechNotice"));
    EXPECT_EQ(find<QLabel>("speechNotice")->text(), QString::fromStdString(notice));
    notice.clear();
    changed.emit();
    EXPECT_FALSE(shown("speechNotice"));
}

}  // namespace
}  // namespace tarnwick::testing
