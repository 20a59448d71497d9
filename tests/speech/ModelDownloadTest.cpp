// Model downloads against a real HTTP server on 127.0.0.1: progress, resume after a cut,
// a server that ignores ranges, wrong checksum, 404, a full disk, cancel. Whatever fails,
// nothing half-written is ever found where the model belongs.
#include "speech/ModelDownloader.h"

#include "fakes/Fakes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace tarnwick::speech {
namespace {

namespace fs = std::filesystem;

// A fixed seed gives the same bytes in each run, so a failure can be repeated.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

// A file that can't be opened reads as an empty string, so comparing it with the model fails
// without a separate check.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One server plays both the good and the bad mirrors, chosen by the first part of the path. Its
// handlers run on other threads than the test, so the request records are guarded by the mutex and
// the two flags are atomic.
class ModelServer {
public:
    ModelServer() {
        // Serves `model` with ranges; what each path does differently is said by its first part.
        server_.Get(R"(/(\w+)/ggml-test\.bin)", [this](const httplib::Request& req, httplib::Response& res) {
            // A name without special treatment below, such as "plain", falls through to the
            // ordinary serving of the model.
            const std::string kind = req.matches[1];
            {
                // The lock has to end with this block: requests("cut") further down takes the same
                // mutex, and locking it twice on one thread would hang.
                std::lock_guard lock(mutex_);
                ++requests_[kind];
                // Requests without a Range header are recorded as an empty string, so the list has
                // one entry per request.
                ranges_.push_back(req.get_header_value("Range"));
            }
            if (kind == "missing") {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            if (kind == "redirect") {
                // To plain http: never followed.
                res.set_redirect(url("plain"), 302);
                return;
            }
            if (kind == "endless" || kind == "trickle") {
                // A mirror that never ends, fast or at a few bytes a second; each stops by
                // itself after 20 s or 64 MB so the test can't hang on it.
                const bool slow = kind == "trickle";
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                res.set_chunked_content_provider(
                    "application/octet-stream", [this, slow, until](size_t offset, httplib::DataSink& sink) {
                        // `closing_` ends the stream early, so shutting the server down doesn't
                        // have to wait for the 20 seconds to run out.
                        if (closing_ || std::chrono::steady_clock::now() > until || offset > (64u << 20)) {
                            sink.done();
                            return true;
                        }
                        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        sink.write(model.data(), slow ? 1 : 64 * 1024);
                        return true;
                    });
                return;
            }
            // Both bodies have the same length, so a size check can't tell them apart and the
            // checksum has to.
            const std::string& body = kind == "wrong" ? wrong : model;
            if (kind == "norange") {
                // Chunked, so no range applies: the whole file with 200 whatever was asked.
                res.status = 200;
                // The provider runs after this handler has returned. Capturing `body` by reference
                // still works because it refers to a member string, not to a local one.
                res.set_chunked_content_provider(
                    "application/octet-stream", [&body](size_t offset, httplib::DataSink& sink) {
                        if (offset >= body.size()) {
                            sink.done();
                            return true;
                        }
                        sink.write(body.data() + offset, std::min<size_t>(size_t{64} * 1024, body.size() - offset));
                        return true;
                    });
                return;
            }
            const std::string range = req.get_header_value("Range");
            // stoull stops at the dash, so "bytes=3145750-" gives 3145750. The model has 3145745
            // bytes, so that start lies beyond its end and the answer is 416, with no body.
            if (range.rfind("bytes=", 0) == 0 && std::stoull(range.substr(6)) >= body.size()) {
                res.status = 416;
                return;
            }
            // The server applies the range itself (206 and Content-Range) and asks for those bytes.
            const bool cut = kind == "cut" && requests("cut") == 1;
            const bool held = kind == "held";
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this, &body, cut, held](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // The first request to /cut/ loses its connection halfway.
                                         if (cut && offset >= body.size() / 2) return false;
                                         // /held/ stops halfway until the test lets it go on (20 s at most).
                                         for (int i = 0;
                                              held && offset >= body.size() / 2 && !released_ && !closing_ && i < 2000; ++i)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         // Pieces are 64 KB, so a full download's offsets are
                                         // multiples of 65536. Half the model is 1572872 bytes,
                                         // and the first offset past it is 25 * 65536 = 1638400;
                                         // that much has gone out when /cut/ breaks off or /held/
                                         // pauses.
                                         sink.write(body.data() + offset, std::min<size_t>(size_t{64} * 1024, length));
                                         return true;
                                     });
        });
        // The port is bound before the thread starts, so url() is valid as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ModelServer() {
        // Set first, so that providers still waiting or streaming finish soon and the join doesn't
        // hang on them.
        closing_ = true;
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& kind) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + kind + "/ggml-test.bin";
    }
    int requests(const std::string& kind) {
        std::lock_guard lock(mutex_);
        // operator[] adds a zero for a kind that was never asked for, so the lookup changes the
        // map and needs the lock as much as the counting does.
        return requests_[kind];
    }
    std::vector<std::string> ranges() {
        std::lock_guard lock(mutex_);
        return ranges_;
    }
    void release() { released_ = true; }

    // Declared before the server, so they are destroyed after it; the content providers read from
    // them. The odd 17 bytes make the last piece shorter than the others.
    const std::string model = randomBytes(3 * 1024 * 1024 + 17, 1);
    const std::string wrong = randomBytes(3 * 1024 * 1024 + 17, 2);

private:
    std::atomic<bool> released_{false}, closing_{false};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::vector<std::string> ranges_;
};

// Each test gets its own home folder, server and model entry. `folder` isn't created here:
// downloadModel has to make it, and tests that plant something in it first create it themselves.
class ModelDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home.root() / "models";
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the next line computes its digest.
        std::ofstream(home.root() / "expected.bin", std::ios::binary) << server.model;
        entry.sha256 = fileDigest(home.root() / "expected.bin", "sha256");
    }
    ModelDownload options(const std::string& kind) {
        ModelDownload d;
        d.folder = folder;
        d.url = server.url(kind);
        // Adds to the fixture's `reports`, which tests clear between two downloads when they look
        // at one of them alone.
        d.progress = [this](int64_t received, int64_t total) { reports.emplace_back(received, total); };
        return d;
    }
    bool installed() const { return fs::exists(folder / entry.file); }
    bool partialLeft() const { return fs::exists(partialPath(entry, folder)); }

    ::tarnwick::testing::TempHome home;
    ModelServer server;
    fs::path folder;
    // `bytes` is 17 less than what the server sends, so the plain download also shows that a
    // catalogue size needn't be exact.
    WhisperModel entry{.name = "test", .file = "ggml-test.bin", .bytes = int64_t{3} * 1024 * 1024};
    std::vector<std::pair<int64_t, int64_t>> reports;
};

// The first two are the published digests of "abc". A missing file and an unsupported algorithm
// both come back as an empty string.
TEST(ModelDigest, KnownAnswers) {
    ::tarnwick::testing::TempHome home;
    std::ofstream(home.root() / "abc", std::ios::binary) << "abc";
    EXPECT_EQ(fileDigest(home.root() / "abc", "sha256"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fileDigest(home.root() / "abc", "sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(fileDigest(home.root() / "missing", "sha256"), "");
    EXPECT_EQ(fileDigest(home.root() / "abc", "md5"), "");
}

TEST_F(ModelDownloads, InstallsTheModelAndReportsProgress) {
    // A Status is empty on success and holds the error otherwise, so ASSERT_FALSE here means the
    // download worked.
    ASSERT_FALSE(downloadModel(entry, options("plain")));
    EXPECT_TRUE(installed());
    EXPECT_FALSE(partialLeft());
    EXPECT_EQ(readFile(folder / entry.file), server.model);
    ASSERT_FALSE(reports.empty());
    // The received count may stand still between two reports but must not go back.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, static_cast<int64_t>(server.model.size()));
    EXPECT_EQ(reports.back().second, static_cast<int64_t>(server.model.size()));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(ModelDownloads, ACutDownloadResumesWhereItStopped) {
    Status first = downloadModel(entry, options("cut"));
    ASSERT_TRUE(first);
    EXPECT_NE(first->description().find("interrupted"), std::string::npos) << first->description();
    EXPECT_FALSE(installed());
    ASSERT_TRUE(partialLeft());
    // Remembered to check that the second request asks for exactly the bytes from here on.
    const auto kept = fs::file_size(partialPath(entry, folder));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, server.model.size());

    // Cleared so that front() is the second download's first report.
    reports.clear();
    Status second = downloadModel(entry, options("cut"));
    ASSERT_FALSE(second) << second->description();
    EXPECT_EQ(server.ranges().back(), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(readFile(folder / entry.file), server.model);
    EXPECT_FALSE(partialLeft());
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.front().first, static_cast<int64_t>(kept));  // counts what was kept
    EXPECT_EQ(reports.back().second, static_cast<int64_t>(server.model.size()));
}

// The server sends the whole file with status 200. Appending that to the 1000 bytes already there
// would leave a file 1000 bytes too long, so the comparison shows that the part was started over.
TEST_F(ModelDownloads, AServerThatIgnoresTheRangeStartsTheFileOver) {
    fs::create_directories(folder);
    std::ofstream(partialPath(entry, folder), std::ios::binary) << server.model.substr(0, 1000);
    Status status = downloadModel(entry, options("norange"));
    ASSERT_FALSE(status) << status->description();
    EXPECT_EQ(readFile(folder / entry.file), server.model);
}

TEST_F(ModelDownloads, AKeptPartLongerThanTheFileIsDropped) {
    fs::create_directories(folder);
    // The part is 5 bytes longer than the model, so resuming asks from 3145750 and gets 416. The
    // download must then succeed within the same call by starting afresh.
    std::ofstream(partialPath(entry, folder), std::ios::binary) << server.model << "extra";
    ASSERT_FALSE(downloadModel(entry, options("plain")));
    EXPECT_EQ(readFile(folder / entry.file), server.model);
}

TEST_F(ModelDownloads, FailuresLeaveNoModelAndSaySo) {
    struct Case {
        const char* kind;
        const char* says;
        bool partialKept;
    };
    // Neither failure leaves a part worth resuming: one is a complete file with the wrong content,
    // the other an error page.
    const Case cases[] = {
        {"wrong", "doesn't match its checksum", false},
        {"missing", "HTTP 404", false},
    };
    for (const auto& c : cases) {
        Status status = downloadModel(entry, options(c.kind));
        ASSERT_TRUE(status) << c.kind;
        EXPECT_NE(status->description().find(c.says), std::string::npos) << status->description();
        EXPECT_FALSE(installed()) << c.kind;
        EXPECT_EQ(partialLeft(), c.partialKept) << c.kind;
    }
}

TEST_F(ModelDownloads, AHostThatCannotBeReachedIsSaidPlainly) {
    const std::string host = "127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
    ModelDownload d = options("ok");
    // Replaces the address from options(), so the test server isn't asked at all. The host and
    // port come back in the message, along with the entry's name, "test".
    d.url = "http://" + host + "/models/ggml-test.bin";
    Status status = downloadModel(entry, d);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->description(),
              "Can't reach " + host + " to download test. Check this computer's connection to the internet and try again.");
    EXPECT_FALSE(installed());
    EXPECT_FALSE(partialLeft());
}

TEST_F(ModelDownloads, AFullDiskLeavesNothingBehind) {
    // Everything written to the partial file goes to /dev/full, which answers "no space".
    fs::create_directories(folder);
    fs::create_symlink("/dev/full", partialPath(entry, folder));
    Status status = downloadModel(entry, options("plain"));
    ASSERT_TRUE(status);
    EXPECT_NE(status->description().find("Not enough disk space"), std::string::npos) << status->description();
    EXPECT_FALSE(installed());
    // symlink_status looks at the link itself, so the link has to be gone; /dev/full at its other
    // end of course remains.
    EXPECT_FALSE(fs::exists(fs::symlink_status(partialPath(entry, folder))));
}

TEST_F(ModelDownloads, CancelStopsTheDownloadAndDeletesThePart) {
    std::atomic<bool> cancel{false};
    auto o = options("plain");
    o.cancel = &cancel;
    // Replaces the fixture's callback, so `reports` stays empty here. The flag is raised after 512
    // KB of about 3 MB, well before the download could be complete. Unlike a broken connection, a
    // cancel also deletes the part.
    o.progress = [&](int64_t received, int64_t) {
        if (received > int64_t{512} * 1024) cancel = true;  // the user presses Cancel mid-way
    };
    Status status = downloadModel(entry, o);
    ASSERT_TRUE(status);
    EXPECT_NE(status->description().find("cancelled"), std::string::npos) << status->description();
    EXPECT_FALSE(installed());
    EXPECT_FALSE(partialLeft());
}

TEST_F(ModelDownloads, RemoveDeletesTheModelAndAnyPart) {
    ASSERT_FALSE(downloadModel(entry, options("plain")));
    // An installed model and a part side by side, to show that one call removes both.
    std::ofstream(partialPath(entry, folder)) << "x";
    EXPECT_FALSE(removeModel(entry, folder));
    EXPECT_FALSE(installed());
    EXPECT_FALSE(partialLeft());
    EXPECT_FALSE(removeModel(entry, folder));  // nothing there: nothing to do
}

TEST_F(ModelDownloads, OneDownloadOfAModelAtATime) {
    // A first download is under way (its server holds it halfway) when a second one starts.
    std::optional<Status> first;
    std::thread running([&] { first = downloadModel(entry, options("held")); });
    // Waits until the first download has written something, at most 20 seconds. Starting the
    // second one sooner could let it win the race and be the one that runs.
    for (int i = 0; i < 2000 && !(partialLeft() && fs::file_size(partialPath(entry, folder)) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Status second = downloadModel(entry, options("plain"));
    ASSERT_TRUE(second);
    EXPECT_NE(second->description().find("is being downloaded already"), std::string::npos) << second->description();
    EXPECT_EQ(server.requests("plain"), 0) << "the second never asked for a byte";
    // Must come before the join: the first download is waiting for the server, which otherwise
    // holds on until its own time limit.
    server.release();
    running.join();
    // The outer optional says that the thread stored a result, the inner one whether that result
    // is an error.
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first) << (*first)->description();
    EXPECT_EQ(readFile(folder / entry.file), server.model);
    // Once it is done the next download may run.
    ASSERT_FALSE(downloadModel(entry, options("plain")));
    EXPECT_EQ(readFile(folder / entry.file), server.model);
}

TEST_F(ModelDownloads, WhatNeverEndsOrBarelyMovesIsStopped) {
    struct Case {
        const char* kind;
        const char* says;
        bool partialKept;  // a slow transfer may resume; a file too long is no part of the model
    };
    const Case cases[] = {
        {"endless", "more than the model has", false},
        {"trickle", "interrupted", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto o = options(c.kind);
        // Shortens the time over which a transfer is judged too slow. /trickle/ sends about 20
        // bytes a second, so it is given up well before the server ends the stream by itself.
        o.slowWindow = std::chrono::seconds(1);
        Status status = downloadModel(entry, o);
        ASSERT_TRUE(status);
        EXPECT_NE(status->description().find(c.says), std::string::npos) << status->description();
        EXPECT_FALSE(installed());
        EXPECT_EQ(partialLeft(), c.partialKept);
        if (partialLeft()) {
            EXPECT_LE(static_cast<int64_t>(fs::file_size(partialPath(entry, folder))), downloadLimit(entry));
        }
        std::error_code ec;
        // Both cases use the same path, so a part left by one would be resumed by the next. The
        // error code keeps a missing file from throwing.
        fs::remove(partialPath(entry, folder), ec);
    }
    EXPECT_GE(downloadLimit(entry), static_cast<int64_t>(server.model.size()));
    EXPECT_GE(downloadLimit(WhisperModel{}), int64_t(3) << 30) << "a model of unknown size still fits";
}

// The refusal must read as final: the message gives the reason and doesn't offer to resume. The
// zero count for "plain", the redirect's target, shows that it wasn't followed.
TEST_F(ModelDownloads, ARefusedRedirectIsNotACutToResume) {
    Status status = downloadModel(entry, options("redirect"));
    ASSERT_TRUE(status);
    EXPECT_NE(status->description().find("isn't https"), std::string::npos) << status->description();
    EXPECT_EQ(status->description().find("resume"), std::string::npos) << status->description();
    EXPECT_EQ(server.requests("plain"), 0);
    EXPECT_FALSE(partialLeft());
}

TEST_F(ModelDownloads, APipeInThePartsPlaceIsRefusedAtOnce) {
    fs::create_directories(folder);
    // Writing to a pipe that nobody empties blocks once its buffer is full, so a download that
    // simply opened this path could hang.
    ASSERT_EQ(::mkfifo(partialPath(entry, folder).c_str(), 0600), 0);
    // Someone holds the other end without reading; it lets go after 20 s whatever happens.
    const int reader = ::open(partialPath(entry, folder).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::thread holder([&] {
        // Keeps the read end open until the download returns, and closes it after 20 seconds at
        // the latest, so even a blocked writer would get an error instead of hanging the test.
        for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(reader);
    });
    Status status = downloadModel(entry, options("plain"));
    done = true;
    holder.join();
    ASSERT_TRUE(status);
    EXPECT_NE(status->description().find("not a file"), std::string::npos) << status->description();
    // The refusal comes before the network is used at all.
    EXPECT_EQ(server.requests("plain"), 0);
    EXPECT_FALSE(installed());
}

TEST_F(ModelDownloads, EverythingItMakesIsPrivate) {
    // Under this mask files would normally come out as 0644 and folders as 0755, so the private
    // modes below can't come from the environment.
    const mode_t old = ::umask(022);
    folder = home.root() / "data" / "Tarnwick" / "models";  // the data folder isn't there yet
    // The cut leaves a part behind, which allows its mode to be checked before the second download
    // turns it into the model.
    Status cut = downloadModel(entry, options("cut"));
    ASSERT_TRUE(cut);
    auto mode = [](const fs::path& p) {
        struct stat st {};
        // A path that can't be examined counts as 0777, so a missing file fails the comparison
        // instead of passing by accident.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0777u;
    };
    EXPECT_EQ(mode(partialPath(entry, folder)), 0600u);
    ASSERT_FALSE(downloadModel(entry, options("cut")));
    ::umask(old);
    EXPECT_EQ(mode(folder.parent_path()), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / entry.file), 0600u);
}

TEST(ModelCatalogue, NamesFilesAndAddresses) {
    ::tarnwick::testing::TempHome home;
    for (const auto& m : whisperModels()) {
        // Compares addresses, so the lookup has to return the catalogue's own entry, not a copy.
        EXPECT_EQ(findWhisperModel(m.name), &m);
        EXPECT_EQ(m.file, "ggml-" + m.name + ".bin");
        // Every download is verified by SHA-256, in lower-case hex as the digest comes out.
        EXPECT_EQ(m.sha256.size(), 64u) << m.name;
        EXPECT_EQ(m.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << m.name;
        EXPECT_EQ(whisperModelUrl(m), "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" + m.file);
        EXPECT_EQ(whisperModelPath(m).parent_path(), whisperModelDir());
    }
    // A name that isn't in the catalogue gives nullptr, whatever characters it holds.
    EXPECT_EQ(findWhisperModel("../../etc/passwd"), nullptr);
    ::setenv("TARNWICK_MODEL_MIRROR", "http://127.0.0.1:9/mirror/", 1);
    // The variable is read when the address is asked for, and the mirror's trailing slash isn't
    // doubled.
    EXPECT_EQ(whisperModelUrl(*findWhisperModel("base.en")), "http://127.0.0.1:9/mirror/ggml-base.en.bin");
    ::unsetenv("TARNWICK_MODEL_MIRROR");
}

}  // namespace
}  // namespace tarnwick::speech
