// The history at its cap (2,000 items of 200 words): what a dictation costs the main thread, how
// long opening the store takes, and the resident memory it holds. The old way of saving (the
// whole file on the main thread, twice at the cap) is timed alongside for comparison.
#include "engine/EngineFakes.h"
#include "platform/Files.h"
#include "store/HistoryFile.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

namespace {

using namespace tarnwick;
using nlohmann::json;

std::vector<HistoryItem> fullHistory(size_t count) {
    static const char* words[] = {"so",    "I",    "think", "we",    "should", "go",      "to",   "the",
                                  "store", "call", "Sam",   "about", "the",    "project", "café", "because"};
    std::mt19937 rng(7);
    std::vector<HistoryItem> items;
    Date now = currentDate();
    for (size_t i = 0; i < count; ++i) {
        std::string text;
        for (int w = 0; w < 200; ++w) text += std::string(w ? " " : "") + words[rng() % 16];
        items.push_back(
            HistoryItem{newUuid(), now - std::chrono::duration<double>(double(i) * 60), "Kate", text, text, std::nullopt});
    }
    return items;
}

void writeFile(const std::filesystem::path& file, const std::vector<HistoryItem>& items) {
    files::writeAtomically(file, json(items).dump());
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Store::add at the cap, as the engine calls it, plus the main queue's turn that hands the list
// to the writer thread.
void BM_AddAtCapOnTheMainThread(benchmark::State& state) {
    testing::TempHome home;
    ManualQueue queue;
    NotificationCenter notifications(queue);
    writeFile(home.dataDir() / "history.json", fullHistory(Store::historyCap));
    Defaults defaults;
    Store store(defaults, notifications, home.dataDir());
    auto item = fullHistory(1)[0];
    for (auto _ : state) {
        store.add(item);
        queue.drain();
    }
    store.flushHistory();
    state.counters["file writes"] = double(store.historyWrites());
}
BENCHMARK(BM_AddAtCapOnTheMainThread)->Unit(benchmark::kMicrosecond);

// What each add cost the main thread before: the whole list encoded and written with fsync.
void BM_WholeFileWriteOnTheMainThread(benchmark::State& state) {
    testing::TempHome home;
    auto items = fullHistory(Store::historyCap);
    for (auto _ : state) {
        json array = json::array();
        for (const auto& item : items) array.push_back(item);
        files::writeAtomically(home.dataDir() / "history.json", array.dump());
    }
}
BENCHMARK(BM_WholeFileWriteOnTheMainThread)->Unit(benchmark::kMillisecond);

// From the end of speech (the second press) to the paste, with the fakes answering at once:
// the time left is the engine's own, including saving the item to the history.
void BM_EndOfSpeechToPaste(benchmark::State& state) {
    testing::Harness h;
    if (state.range(0) > 0) {
        h.store.setHistory(fullHistory(size_t(state.range(0))));
        h.store.flushHistory();
    }
    const std::string transcript = h.store.history().empty() ? "hello world" : h.store.history()[0].raw;
    for (auto _ : state) {
        state.PauseTiming();
        h.engine->press(Mode::dictate);
        h.settle();
        h.transcriber->transcript = transcript;
        size_t pastes = h.inserter.pasted.size();
        state.ResumeTiming();
        h.engine->press(Mode::dictate);
        h.settle();
        if (h.inserter.pasted.size() != pastes + 1) state.SkipWithError("no paste");
        state.PauseTiming();
        h.advance(10);  // let the result message go
        state.ResumeTiming();
    }
    h.store.flushHistory();
}
BENCHMARK(BM_EndOfSpeechToPaste)->Arg(0)->Arg(Store::historyCap)->Unit(benchmark::kMicrosecond);

// Opening the store at start-up (read-write: also encodes each item for later writes) and as the
// read-only commands do; the counter is the resident memory with the store open.
void BM_OpenStore(benchmark::State& state) {
    testing::TempHome home;
    ManualQueue queue;
    NotificationCenter notifications(queue);
    writeFile(home.dataDir() / "history.json", fullHistory(Store::historyCap));
    Defaults defaults;
    auto access = state.range(0) ? Store::Access::readOnly : Store::Access::readWrite;
    long with = 0;
    for (auto _ : state) {
        Store store(defaults, notifications, home.dataDir(), currentDate, access);
        state.PauseTiming();
        with = residentKiB();
        state.ResumeTiming();
    }
    state.counters["resident MiB with the store open"] = double(with) / 1024;
}
BENCHMARK(BM_OpenStore)->ArgName("readOnly")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
