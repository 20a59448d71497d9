// The Whisper model offered to a new user, in the real Welcome window under the test X server:
// downloaded by the real downloader from a mirror on 127.0.0.1 (TARNWICK_MODEL_MIRROR) that
// serves a generated model, with a picture of every state in <build>/screenshots.
#include "Screenshots.h"
#include "WindowsFixture.h"
#include "speech/GeneratedWhisperModel.h"
#include "speech/ModelDownloader.h"
#include "speech/SpeechChoice.h"
#include "windows/ModelOffer.h"
#include "windows/SpeechSection.h"
#include "windows/WelcomeView.h"

#include <httplib.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Opened as binary, because the model's bytes must arrive unchanged for the checksum to match.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves one file under /models/, and can hold the transfer halfway until released.
class Mirror {
public:
    // Binding happens before the thread starts, so the port is already known when base() is first
    // called. The handler runs on the server's threads and shares requests_ and holding_ with the
    // test, which is why both are used under mutex_.
    Mirror(std::string file, std::string body) : file_(std::move(file)), body_(std::move(body)) {
        server_.Get("/models/" + file_, [this](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                ++requests_;
            }
            res.set_content_provider(
                body_.size(), "application/octet-stream", [this](size_t offset, size_t length, httplib::DataSink& sink) {
                    // httplib calls this again with a growing offset until the whole body is sent.
                    // For a body of 200,000 bytes, the pieces at 0 and 65,536 go out at once and
                    // the one at 131,072 waits, being past the half at 100,000.
                    if (offset >= body_.size() / 2) {
                        std::unique_lock lock(mutex_);
                        // Bounded: a test that never releases still ends.
                        released_.wait_for(lock, std::chrono::seconds(30), [this] { return !holding_; });
                    }
                    // At most 64 KiB is sent per call, so a larger body arrives in steps and the
                    // download can report progress on the way.
                    sink.write(body_.data() + offset, std::min<size_t>(size_t{64} * 1024, length));
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // Releasing comes first: a transfer still held would keep a server thread waiting, and join()
    // with it, until the wait runs out.
    ~Mirror() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/models"; }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // The lock is given up before notifying, so a woken transfer can take the mutex straight away.
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }

private:
    std::string file_, body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int requests_ = 0;
};

// Sets up a mirror with a small generated model under the recommended model's file name, and
// actions that send the real downloader there. Each test then reads the outcome from the
// preferences, the installed files and the mirror's request count.
class ModelOfferTest : public WindowsTest {
protected:
    void SetUp() override {
        screenshots::requireTestDesktop();
        // A skip inside requireTestDesktop() only returns from that function, so SetUp() has to
        // stop by itself before it starts a server.
        if (::testing::Test::IsSkipped()) return;
        ASSERT_NE(advice.model, nullptr);
        const fs::path served = home.root() / "served.bin";
        writeWhisperModel(served, WhisperModelShape{});
        // The digest must be that of the very file being served, or the downloader's check would
        // refuse it.
        digest = speech::fileDigest(served, "sha256");
        mirror = std::make_unique<Mirror>(advice.model->file, readFile(served));
        ::setenv("TARNWICK_MODEL_MIRROR", mirror->base().c_str(), 1);
        actions.defaults = defaults.get();
        // The real downloader, from the mirror; only the checksum is the generated file's.
        actions.download = [this](const speech::WhisperModel& model, std::function<void(int64_t, int64_t)> progress,
                                  const std::atomic<bool>* cancel) {
            // Works on a copy, so the name and file stay those of the recommended model and only
            // the expected checksum is replaced.
            speech::WhisperModel generated = model;
            generated.sha256 = digest;
            speech::ModelDownload download;
            download.progress = std::move(progress);
            // The cancel flag is passed on as a pointer, so a click on Cancel can reach a download
            // that is already running.
            download.cancel = cancel;
            return speech::downloadModel(generated, download);
        };
        // Counts how often the switch to another speech engine is announced.
        actions.chosen = [this] { ++chosen; };
    }
    // The variable belongs to the whole process, so it would still point to a stopped mirror in
    // later tests.
    void TearDown() override { ::unsetenv("TARNWICK_MODEL_MIRROR"); }

    WindowServices withSpeech() {
        WindowServices s = services();
        s.speech = &actions;
        return s;
    }
    // Lets the window run until `done` holds (a minute at most).
    static bool waitFor(const std::function<bool()>& done) {
        // 6000 rounds of 10 ms. qWait() runs the event loop, which the window needs to receive
        // progress and results; a plain sleep would leave it frozen.
        for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(10);
        return done();
    }
    // Read from the preferences on each call, so a test sees the present choice and not an earlier
    // one.
    speech::SpeechChoice choice() const { return speech::SpeechChoice::fromPreferences(*defaults); }

    const speech::ModelAdvice advice = speech::recommendedWhisperModel();
    std::string digest;
    std::unique_ptr<Mirror> mirror;
    SpeechModelActions actions;
    int chosen = 0;
};

TEST_F(ModelOfferTest, WelcomeDownloadsTheRecommendedModelOnlyWhenAskedAndUsesItNext) {
    WelcomeView view(*store, withSpeech());
    ModelOffer* offer = view.modelOffer();
    screenshots::save(view, "welcome-model-offer");
    ASSERT_TRUE(offer->isVisible());
    const QString name = QString::fromStdString(advice.model->name);
    const QString detail = offer->detail()->text();
    EXPECT_TRUE(detail.startsWith("Download the Whisper model " + name + " (" +
                                  QString::fromStdString(speech::megabytes(advice.model->bytes)) + ")"))
        << detail.toStdString();
    EXPECT_TRUE(detail.contains(QString::fromStdString(advice.reason))) << detail.toStdString();
    EXPECT_TRUE(detail.contains("Until it is ready you dictate with PocketSphinx")) << detail.toStdString();
    EXPECT_EQ(offer->downloadButton()->text(), "Download");
    EXPECT_FALSE(offer->progress()->isVisible());
    // Gives a download that started by itself time to reach the mirror; without the pause, a count
    // of zero would prove little.
    QTest::qWait(300);
    EXPECT_EQ(mirror->requests(), 0) << "nothing is downloaded before the click";

    // Held before the click, so the download can't finish while the states in between are checked
    // and pictured.
    mirror->hold();
    offer->downloadButton()->click();
    // A value above zero means that bytes have arrived, while the rest of the file is still held
    // back.
    ASSERT_TRUE(waitFor([&] { return offer->progress()->value() > 0; }));
    EXPECT_TRUE(offer->progress()->isVisible());
    EXPECT_TRUE(offer->cancelButton()->isVisible());
    EXPECT_FALSE(offer->downloadButton()->isVisible());
    // The preference may change only once the model is complete, so that dictation keeps working
    // during the download.
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx) << "PocketSphinx meanwhile";
    screenshots::save(view, "welcome-model-downloading");

    mirror->release();
    ASSERT_TRUE(waitFor([&] { return !offer->downloading(); }));
    EXPECT_EQ(offer->status()->text(), name + " is ready. Your next recording uses it.");
    EXPECT_EQ(choice().engine, speech::engine::whisper);
    EXPECT_EQ(choice().whisperModel, advice.model->name);
    EXPECT_EQ(chosen, 1) << "the switch is told, to load it for the next recording";
    EXPECT_TRUE(speech::whisperModelInstalled(*advice.model));
    EXPECT_FALSE(offer->progress()->isVisible());
    EXPECT_FALSE(offer->downloadButton()->isVisible());
    screenshots::save(view, "welcome-model-ready");
    // One click makes one request: the finished download is not fetched again.
    EXPECT_EQ(mirror->requests(), 1);
}

TEST_F(ModelOfferTest, CancelAndAnUnreachableHostLeavePocketSphinxAndSaySo) {
    WelcomeView view(*store, withSpeech());
    view.show();
    ModelOffer* offer = view.modelOffer();
    // Keeps the transfer unfinished, so Cancel is sure to meet a running download.
    mirror->hold();
    offer->downloadButton()->click();
    ASSERT_TRUE(waitFor([&] { return offer->progress()->value() > 0; }));
    offer->cancelButton()->click();
    ASSERT_TRUE(waitFor([&] { return !offer->downloading(); }));
    EXPECT_EQ(offer->status()->text(), "Download cancelled. You dictate with PocketSphinx.");
    EXPECT_TRUE(offer->downloadButton()->isVisible());
    EXPECT_FALSE(speech::whisperModelInstalled(*advice.model));
    // The unfinished file has to go as well, not just be left out of the installed models.
    EXPECT_FALSE(fs::exists(speech::partialPath(*advice.model, speech::whisperModelDir())));
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx);
    // The announcement is made only after success, so a cancelled download must not trigger a
    // switch.
    EXPECT_EQ(chosen, 0);
    mirror->release();

    // No server where the mirror points: said plainly, and the offer stays.
    const std::string host = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    ::setenv("TARNWICK_MODEL_MIRROR", ("http://" + host + "/models").c_str(), 1);
    // The same window is used again after the variable was changed, so the address must be read
    // when the download starts and not when the offer is built.
    offer->downloadButton()->click();
    ASSERT_TRUE(waitFor([&] { return !offer->downloading(); }));
    // The message names the host and port that were tried as well as the model, so the user can
    // tell what could not be reached.
    EXPECT_EQ(offer->status()->text().toStdString(),
              "Can't reach " + host + " to download " + advice.model->name +
                  ". Check this computer's connection to the internet and try again.");
    EXPECT_TRUE(offer->downloadButton()->isVisible());
    EXPECT_EQ(choice().engine, speech::engine::pocketSphinx);
    screenshots::save(view, "welcome-model-unreachable");
}

TEST_F(ModelOfferTest, SettingsSpeechOffersItWhilePocketSphinxIsInUse) {
    QWidget window;
    window.setWindowTitle("Tarnwick Settings");
    auto* layout = new QVBoxLayout(&window);
    // Adding it to the layout gives the section to the window as its parent, and the window
    // deletes it at the end of the test.
    auto* section = new SpeechSection(actions);
    layout->addWidget(section);
    window.resize(600, 600);
    screenshots::save(window, "settings-speech-offer");
    EXPECT_TRUE(section->offer()->isVisible());
    EXPECT_EQ(section->offerButton()->text(), "Download " + QString::fromStdString(advice.model->name));
    // Showing the section, like showing the Welcome window, must not start a download.
    EXPECT_EQ(mirror->requests(), 0);
    section->offerButton()->click();
    ASSERT_TRUE(waitFor([&] { return !section->downloading(); }));
    EXPECT_EQ(choice().engine, speech::engine::whisper);
    EXPECT_EQ(choice().whisperModel, advice.model->name);
    // The offer goes away by itself after the switch, without the section being built again.
    EXPECT_FALSE(section->offer()->isVisible()) << "Whisper is in use now";
}

}  // namespace
}  // namespace tarnwick::testing
