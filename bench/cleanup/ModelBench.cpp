// What Tarnwick itself adds to a polish by the user's own model: building the prompt, tidying
// the answer, and one chat request over loopback to a server that answers at once (the
// model's own thinking time is not Tarnwick's to measure).
#include "account/CurlTransport.h"
#include "cleanup/ModelClient.h"
#include "cleanup/ModelPrompts.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

namespace {

using namespace tarnwick;

const std::string sentence = "so um I think we should go to the store tomorrow and then maybe call Sam about the project ";

std::string answerOf(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "I think we should go to the store tomorrow, then call Sam. ";
    return "Here is the cleaned-up text:\n\"" + text + "\"";
}

void BM_PolishPrompt(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) text += sentence;
    Cleaner::Context context{"Mail", Tone::polished, {"Tarnwick", "Habakkuk", "Dalvenport"}, {}, true};
    for (auto _ : state) benchmark::DoNotOptimize(prompts::polish(text, context));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PolishPrompt)->Arg(200)->Arg(10'000);

void BM_TidyAnswer(benchmark::State& state) {
    std::string answer = answerOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(prompts::tidy(answer, "so um"));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TidyAnswer)->Arg(200)->Arg(10'000)->Arg(1'000'000);

// One request and its reply over 127.0.0.1, through libcurl, as a dictation makes it.
void BM_ChatRoundTrip(benchmark::State& state) {
    httplib::Server server;
    const std::string reply =
        nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", answerOf(200)}}}}}}}.dump();
    server.Post("/v1/chat/completions",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "application/json"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    HttpTransport::setShared(std::make_shared<CurlTransport>());
    ModelEndpoint endpoint{"http://127.0.0.1:" + std::to_string(port) + "/v1", "bench"};
    auto messages = prompts::polish(sentence, Cleaner::Context{});
    for (auto _ : state) {
        auto r = ModelClient::chat(endpoint, std::nullopt, messages, Seconds(5));
        if (r.outcome != ModelClient::Outcome::answered) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(prompts::tidy(r.text));
    }
    server.stop();
    thread.join();
}
BENCHMARK(BM_ChatRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
