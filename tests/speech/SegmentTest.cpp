/*
 * Cuts generated 16 kHz audio into stretches of speech and strips sound tags from recognized text,
 * comparing both with known answers. The audio cases build samples from tones and noise, feed them
 * to a segmenter through push, and take the stretch still open at the end from flush. The
 * segmenter keeps its noise floor and open stretch between calls, so a case that must start clean
 * takes a new one or calls reset. The text cases are a table of inputs and exact results.
 */
#include "speech/SpeechSegmenter.h"
#include "speech/WhisperText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tarnwick::speech {
namespace {

// Audio described by pieces: a tone (a stand-in for a voiced sound) or quiet noise, in seconds.
struct Piece {
    double seconds;
    bool voice;
};

// The fixed seed makes the same pieces give the same samples on each run, so a failing case can be
// repeated.
std::vector<int16_t> audio(std::initializer_list<Piece> pieces, float noiseLevel = 30.0f) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, noiseLevel);
    std::vector<int16_t> out;
    for (const auto& p : pieces) {
        const size_t n = static_cast<size_t>(p.seconds * 16000);
        for (size_t i = 0; i < n; ++i) {
            float v = noise(random);
            if (p.voice) v += 6000.0f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 16000.0f);
            out.push_back(static_cast<int16_t>(v));
        }
    }
    return out;
}

std::vector<SpeechSegmenter::Segment> segments(SpeechSegmenter& s, const std::vector<int16_t>& samples,
                                               size_t chunk = 1000) {
    std::vector<SpeechSegmenter::Segment> out;
    for (size_t at = 0; at < samples.size(); at += chunk) {
        // The last chunk is cut to what is left: 1.7 seconds are 27200 samples, so 27 chunks of
        // 1000 and one of 200.
        auto closed = s.push(samples.data() + at, std::min(chunk, samples.size() - at));
        for (auto& c : closed) out.push_back(std::move(c));
    }
    if (auto last = s.flush()) out.push_back(std::move(*last));
    return out;
}

TEST(SpeechSegmenter, CutsAtPausesAndDropsWhatIsNoSpeech) {
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        // The number of entries is also the number of stretches expected; an empty list means that
        // nothing may be found.
        std::vector<double> voicedSeconds;  // per stretch, ±0.05
    };
    const Case cases[] = {
        {"quiet room only", audio({{5, false}}), {}},
        {"digital silence", std::vector<int16_t>(32000, 0), {}},
        {"one sentence", audio({{1, false}, {2, true}, {1, false}}), {2.0}},
        {"two sentences and a pause", audio({{1, false}, {1.5, true}, {1, false}, {1, true}, {1, false}}), {1.5, 1.0}},
        {"a short breath is no pause", audio({{1, false}, {1, true}, {0.3, false}, {1, true}, {1, false}}), {2.0}},
        {"a click is not speech", audio({{1, false}, {0.1, true}, {2, false}}), {}},
        {"speech to the very end", audio({{0.5, false}, {1.2, true}}), {1.2}},
    };
    for (const auto& c : cases) {
        SpeechSegmenter s;
        auto found = segments(s, c.samples);
        ASSERT_EQ(found.size(), c.voicedSeconds.size()) << c.name;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].voicedSeconds, c.voicedSeconds[i], 0.05) << c.name << " #" << i;
            // The stretch keeps a little quiet around the voice, not the whole pause.
            const double length = static_cast<double>(found[i].samples.size()) / 16000.0;
            // The upper bound leaves room for quiet inside a stretch as well as around it. The
            // breath case expects 2.0 voiced seconds, but its stretch spans 1 + 0.3 + 1 = 2.3
            // seconds and may reach 3.0.
            EXPECT_GE(length, c.voicedSeconds[i] - 0.05) << c.name;
            EXPECT_LE(length, c.voicedSeconds[i] + 1.0) << c.name;
        }
    }
}

TEST(SpeechSegmenter, AMonologueWithoutPausesIsCutAtTheLimit) {
    // Syllables with the short gaps of running speech, 45 seconds without a breath.
    std::vector<int16_t> speech = audio({{0.5, false}});
    // 128 syllables of 0.35 seconds make 44.8 seconds. Cut at 20 seconds, that gives two full
    // stretches and a rest of about 5, hence three.
    for (int i = 0; i < 128; ++i) {
        auto syllable = audio({{0.25, true}, {0.1, false}});
        speech.insert(speech.end(), syllable.begin(), syllable.end());
    }
    SpeechSegmenter s;
    auto found = segments(s, speech);
    ASSERT_EQ(found.size(), 3u);
    for (const auto& f : found) EXPECT_LE(static_cast<double>(f.samples.size()) / 16000.0, 20.0 + 0.05);
    // The first stretch must nearly fill the limit, so a cut at an early gap between syllables
    // fails here.
    EXPECT_GT(static_cast<double>(found[0].samples.size()) / 16000.0, 19.0);
}

TEST(SpeechSegmenter, StretchesKnowWhereTheyBeganAndResetForgetsTheOpenOne) {
    SpeechSegmenter s;
    auto found = segments(s, audio({{2, false}, {1, true}, {1, false}}));
    ASSERT_EQ(found.size(), 1u);
    // Positions count from the first sample pushed: the tone starts at sample 32000, and 0.3
    // seconds of lead-in put the start near 27200.
    EXPECT_NEAR(static_cast<double>(found[0].startSample) / 16000.0, 2.0 - 0.3, 0.05);  // with its lead-in

    auto open = audio({{1, false}, {1, true}});
    s.push(open.data(), open.size());
    EXPECT_TRUE(s.inSpeech());
    s.reset();
    EXPECT_FALSE(s.inSpeech());
    EXPECT_FALSE(s.flush());
}

TEST(SpeechSegmenter, TheNoiseFloorFollowsALouderRoom) {
    // A fan that starts is not speech once the floor has caught up with it.
    SpeechSegmenter s;
    auto quiet = audio({{1, false}}, 30.0f);
    auto fan = audio({{12, false}}, 600.0f);
    auto found = segments(s, [&] {
        auto all = quiet;
        all.insert(all.end(), fan.begin(), fan.end());
        return all;
    }());
    // The fan starts at 1.0, so a stretch may open only within its first second.
    for (const auto& f : found) EXPECT_LT(static_cast<double>(f.startSample) / 16000.0, 2.0);
    EXPECT_LE(found.size(), 1u);
    EXPECT_LT(s.noiseFloorDbfs(), -30.0);
}

TEST(WhisperText, SoundTagsAreDroppedAndWordsKept) {
    struct Case {
        const char* segment;
        const char* spoken;
    };
    const Case cases[] = {
        {" Hello, world.", " Hello, world."},
        {" [BLANK_AUDIO]", ""},
        {" [Music]", ""},
        {" (music playing)", ""},
        {" *laughs*", ""},
        {" \u266A \u266B", ""},
        {" [Music].", ""},
        {" So [laughs] that was it.", " So that was it."},
        {" (applause) Thank you all.", " Thank you all."},
        {" Call me (after lunch) please.", " Call me please."},
        {" 3 (three) apples", " 3 apples"},
        {" Costs 5 [sic", " Costs 5 [sic"},  // unclosed: text
        {" Caf\u00e9 cr\u00e8me", " Caf\u00e9 cr\u00e8me"},
        {"", ""},
        {"   ", ""},
    };
    // The comparison is exact, including the leading space and the single space left where a tag
    // stood between words.
    for (const auto& c : cases) EXPECT_EQ(spokenText(c.segment), c.spoken) << c.segment;
}

}  // namespace
}  // namespace tarnwick::speech
