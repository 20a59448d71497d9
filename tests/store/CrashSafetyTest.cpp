// A writer killed at any moment must leave files that load: the old content or the new.
#include "platform/Files.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace tarnwick {
namespace {

using nlohmann::json;

TEST(CrashSafety, KilledWritersNeverLeaveATornFile) {
    testing::StoreFixture f;
    f.open();
    const auto historyFile = f.store->historyFile();
    const auto defaultsFile = f.defaults->path();
    f.store.reset();

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    // Microseconds before the kill: long enough for the writer thread to finish some writes.
    std::uniform_int_distribution<int> pause(0, 40000);
    size_t lastItems = 0;
    for (int round = 0; round < 300; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Keep writing both files until killed: bursts of history items (a large file, written
            // once per burst on the writer thread) and a preference.
            Defaults defaults;
            Store store(defaults, f.notifications, historyFile.parent_path());
            for (int i = 0;; ++i) {
                store.add(HistoryItem::make("Kate", std::string(200 + i % 50, 'r'), "cleaned words " + std::to_string(i)));
                if (i % 3 != 2) continue;
                f.queue.drain();  // the burst of three goes to the writer as one
                store.setVocabulary(std::vector<std::string>(1 + i % 40, "word" + std::to_string(i)));
            }
        }
        if (lastItems == 0) {
            // Until the first write has landed, wait for it (up to 20 s) rather than a random
            // pause: a loaded machine or a sanitizer build can take longer than any pause.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until) {
                auto written = json::parse(files::readAll(historyFile).value_or(""), nullptr, false);
                if (written.is_array() && !written.empty()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        auto history = json::parse(files::readAll(historyFile).value_or("[]"), nullptr, false);
        ASSERT_FALSE(history.is_discarded()) << "torn history file in round " << round << " (seed " << seed << ")";
        ASSERT_NO_THROW(history.get<std::vector<HistoryItem>>()) << "seed " << seed;
        ASSERT_GE(history.size(), lastItems) << "history went backwards (seed " << seed << ")";
        lastItems = history.size();
        if (std::filesystem::exists(defaultsFile)) {
            auto prefs = json::parse(files::readAll(defaultsFile).value_or(""), nullptr, false);
            ASSERT_TRUE(prefs.is_object()) << "torn preference file in round " << round << " (seed " << seed << ")";
        }
    }
    EXPECT_GT(lastItems, 0u) << "the writer never got to write";
    // Nothing was ever found unreadable and moved aside.
    for (auto& e : std::filesystem::directory_iterator(historyFile.parent_path()))
        EXPECT_FALSE(e.path().filename().string().find(".corrupt-") != std::string::npos) << e.path();
}

}  // namespace
}  // namespace tarnwick
