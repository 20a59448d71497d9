// localClean timings on dictation-sized and document-sized input, with and without punctuation.
// The recognizer emits no punctuation, so the unpunctuated figures are the ones users feel.
#include "cleanup/Cleaner.h"
#include "cleanup/LiteralRules.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tarnwick::Cleaner;

// Spoken-style text: ordinary words with fillers, stammers and the odd spoken command.
std::string dictation(size_t bytes, bool punctuated) {
    static const std::vector<std::string> words{
        "so",    "I",      "think",  "we",    "should",   "go",      "to",  "the",  "store",  "tomorrow", "and", "then",
        "maybe", "call",   "Sam",    "about", "project",  "because", "it",  "was",  "fine",   "um",       "uh",  "new",
        "line",  "bullet", "apples", "pears", "question", "mark",    "you", "know", "really", "élan",     "café"};
    std::mt19937 rng(42);
    std::string out;
    int inSentence = 0;
    while (out.size() < bytes) {
        int r = static_cast<int>(rng() % 100);
        // A command now and then in punctuated text; unpunctuated text keeps every word so that
        // all of it goes through every rule.
        if (r < 2 && punctuated) out += "scratch that";
        else if (r < 4) out += "the the";
        else out += words[rng() % words.size()];
        ++inSentence;
        if (punctuated && inSentence > 10 && rng() % 4 == 0) {
            out += ". ";
            inSentence = 0;
        } else if (punctuated && rng() % 10 == 0) {
            out += ", ";
        } else {
            out += " ";
        }
    }
    out.resize(bytes);
    return out;
}

const std::string thirtyFourWords =
    "um so I think we should uh go to the the store tomorrow new line bullet apples next bullet pears "
    "scratch that and then call Sam about the project if that works question mark";

void localClean(benchmark::State& state, const std::string& text) {
    Cleaner::Context context;
    for (auto _ : state) benchmark::DoNotOptimize(Cleaner::localClean(text, context));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// What `clean --snippet` does: expansion, then the on-device cleanup that drops the markers.
void snippetsThenClean(benchmark::State& state, const std::string& text) {
    Cleaner::Context context;
    context.snippets = {tarnwick::Snippet{"", "store", "STORE STORE"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(Cleaner::localClean(Cleaner::expandSnippets(text, context.snippets), context));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void literalRules(benchmark::State& state, const std::string& text) {
    Cleaner::Context context;
    for (auto _ : state) benchmark::DoNotOptimize(tarnwick::testing::literalLocalClean(text, context));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<std::string> inputs;
    inputs.reserve(32);
    inputs.push_back(thirtyFourWords);
    benchmark::RegisterBenchmark("localClean/34 words", localClean, inputs.back())->Unit(benchmark::kMicrosecond);
    for (bool punctuated : {false, true}) {
        for (int kb : {1, 10, 50, 200}) {
            inputs.push_back(dictation(static_cast<size_t>(kb) * 1024, punctuated));
            std::string name = "localClean/" + std::to_string(kb) + " KB " + (punctuated ? "punctuated" : "unpunctuated");
            benchmark::RegisterBenchmark(name.c_str(), localClean, inputs.back())->Unit(benchmark::kMillisecond);
        }
    }
    // Text with a character that case-folds unusually (here the "fi" ligature) takes the
    // guarded patterns.
    inputs.push_back(thirtyFourWords + " \uFB01ne");
    benchmark::RegisterBenchmark("localClean/34 words and a ligature, guarded patterns", localClean, inputs.back())
        ->Unit(benchmark::kMicrosecond);
    for (int kb : {10, 200}) {
        inputs.push_back("\uFB01ne " + dictation(static_cast<size_t>(kb) * 1024, false));
        std::string name = "localClean/" + std::to_string(kb) + " KB unpunctuated, guarded patterns";
        benchmark::RegisterBenchmark(name.c_str(), localClean, inputs.back())->Unit(benchmark::kMillisecond);
    }
    // Every "store" becomes a snippet with its two markers.
    for (int mb : {1, 5, 20}) {
        inputs.push_back(dictation(static_cast<size_t>(mb) * 1024 * 1024, false));
        std::string name = "snippets then localClean/" + std::to_string(mb) + " MB";
        benchmark::RegisterBenchmark(name.c_str(), snippetsThenClean, inputs.back())
            ->Unit(benchmark::kMillisecond)
            ->Iterations(mb > 1 ? 1 : 3);
    }
    // The rules applied literally, for comparison (quadratic, so only small sizes).
    benchmark::RegisterBenchmark("literal rules/34 words", literalRules, inputs.front())->Unit(benchmark::kMicrosecond);
    for (int kb : {1, 2, 4}) {
        inputs.push_back(dictation(static_cast<size_t>(kb) * 1024, false));
        std::string name = "literal rules/" + std::to_string(kb) + " KB unpunctuated";
        benchmark::RegisterBenchmark(name.c_str(), literalRules, inputs.back())->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
