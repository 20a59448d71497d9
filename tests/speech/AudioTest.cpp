/*
 * Checks the level meter and the converter that turns captured audio into the recognizer's format.
 * Buffers are built in memory, and results are judged by sample values, frame counts and the
 * measurable properties of a tone. A converter is made for one input format and carries resampler
 * history from call to call, so the streaming test pushes consecutive buffers through a single
 * converter. The capacity rule, tested by itself, is also the limit that test holds each converted
 * buffer to.
 */
#include "speech/Audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarnwick::speech {
namespace {

// Samples are interleaved, so the vector holds frames times channels values; the helper doesn't
// check that the two fit.
AudioBuffer floats(unsigned channels, std::vector<float> samples, double rate = 48000) {
    AudioBuffer b;
    b.format = {rate, channels, SampleType::float32};
    b.floats = std::move(samples);
    return b;
}

// The expected values fit a scale that is linear in decibels, from 0 at -55 dBFS to 1 at -5 dBFS,
// and clamped outside it. A constant 0.0316 is about -30 dBFS, and (-30 + 55) / 50 = 0.5.
TEST(SpeechLevel, Meter) {
    struct Case {
        const char* what;
        AudioBuffer buffer;
        float expected;
    };
    std::vector<float> square(2048);
    // Alternating between -1 and 1 gives an RMS of 1, which is 0 dBFS and so above the top of the
    // scale.
    for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
    std::vector<float> stereoQuietLeft(size_t{2} * 1024, 0.0f);
    // Full scale on channel 1 with silence on channel 0: a meter that mixed the channels would
    // read more than 0.
    for (size_t i = 0; i < 1024; ++i) stereoQuietLeft[2 * i + 1] = 1.0f;
    AudioBuffer ints;
    ints.format = recognizerFormat;
    // Loud 16-bit samples with no floats at all: the meter reads float samples, so this has to
    // give 0.
    ints.ints.assign(1600, 32000);
    const Case cases[] = {
        {"silence", floats(1, std::vector<float>(2048, 0.0f)), 0.0f},
        {"full-scale square wave", floats(1, square), 1.0f},
        {"about -30 dBFS", floats(1, std::vector<float>(2048, 0.0316f)), 0.5f},
        {"-55 dBFS reads 0", floats(1, std::vector<float>(512, std::pow(10.0f, -55.0f / 20))), 0.0f},
        {"quieter than the floor", floats(1, std::vector<float>(512, 1e-9f)), 0.0f},
        {"-5 dBFS reads 1", floats(1, std::vector<float>(512, std::pow(10.0f, -5.0f / 20))), 1.0f},
        {"no frames", floats(1, {}), 0.0f},
        {"only channel 0 counts", floats(2, stereoQuietLeft), 0.0f},
        {"no float samples", ints, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(level(c.buffer), c.expected, 0.002f) << c.what;
}

// The capacity is the frame count scaled by the rate ratio, truncated, plus 32 spare frames: 4800
// * 16000 / 48000 = 1600, and 1632 with the spare. Zero input frames still leave the 32.
TEST(SpeechConverter, CapacityRule) {
    EXPECT_EQ(convertedCapacity(48000, 16000, 4800), 1632u);
    EXPECT_EQ(convertedCapacity(44100, 16000, 2048), 775u);  // 743.04 truncated, + 32
    EXPECT_EQ(convertedCapacity(16000, 16000, 0), 32u);
    EXPECT_EQ(convertedCapacity(8000, 16000, 2048), 4128u);
}

TEST(SpeechConverter, IdenticalFormatPassesThroughUnconverted) {
    auto converter = AudioConverter::make(recognizerFormat, recognizerFormat);
    ASSERT_TRUE(converter);
    AudioBuffer in;
    in.format = recognizerFormat;
    // Both ends of the 16-bit range are included, since a detour through float and back could
    // change them.
    in.ints = {1, -2, 3, 32767, -32768};
    auto out = converter->convert(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ints, in.ints);
    EXPECT_EQ(converter->conversions(), 0u);
}

// NaN needs its own row because comparisons such as rate <= 0 are false for it and would let it
// through.
TEST(SpeechConverter, ImpossibleFormatsHaveNoConverter) {
    const AudioFormat bad[] = {
        {48000, 0, SampleType::float32},
        {0, 1, SampleType::float32},
        {NAN, 1, SampleType::float32},
        {16000.0 * 300, 1, SampleType::float32},  // beyond the resampler's ratio
    };
    for (const auto& f : bad) EXPECT_FALSE(AudioConverter::make(f, recognizerFormat)) << f.sampleRate << "/" << f.channels;
}

TEST(SpeechConverter, StreamsStereo48kToMono16kWithoutLosingFrames) {
    const AudioFormat mic{48000, 2, SampleType::float32};
    auto converter = AudioConverter::make(mic, recognizerFormat);
    ASSERT_TRUE(converter);
    // Two seconds of a 440 Hz tone at half scale, in the microphone's 2048-frame buffers.
    std::vector<int16_t> out;
    // Counts frames across all buffers, so the tone's phase runs on from one to the next;
    // restarting it would put a jump at each border.
    size_t t = 0;
    for (int b = 0; b < 47; ++b) {
        std::vector<float> s(size_t{2} * 2048);
        for (size_t i = 0; i < 2048; ++i, ++t)
            s[2 * i] = s[2 * i + 1] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 440 * t / 48000.0f);
        auto c = converter->convert(floats(2, s));
        // A buffer that yields no output isn't a failure in itself; frames that are really lost
        // show up in the total below.
        if (!c) continue;
        EXPECT_EQ(c->format, recognizerFormat);
        EXPECT_LE(c->frames(), convertedCapacity(48000, 16000, 2048));
        out.insert(out.end(), c->ints.begin(), c->ints.end());
    }
    // The resampler's history carries over: all but its short delay arrives.
    EXPECT_NEAR(static_cast<double>(out.size()), t / 3.0, 200);
    // Still a 440 Hz tone at half scale: count zero crossings and the peak in the steady part.
    int crossings = 0, peak = 0;
    // These 16000 samples are one second at 16 kHz. A 440 Hz tone crosses zero twice per period,
    // hence 880, and half of 32768 is 16384. Starting at 1000 leaves out the resampler's start-up.
    for (size_t i = 1000; i < 17000; ++i) {
        if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    }
    EXPECT_NEAR(crossings, 880, 4);
    EXPECT_NEAR(peak, 16384, 400);
}

TEST(SpeechConverter, EmptyOrForeignBuffersConvertToNothing) {
    auto converter = AudioConverter::make({48000, 1, SampleType::float32}, recognizerFormat);
    ASSERT_TRUE(converter);
    EXPECT_FALSE(converter->convert(floats(1, {})));
    EXPECT_FALSE(converter->convert(floats(2, std::vector<float>(64, 0.1f))));  // not the session's format
}

TEST(SpeechConverter, ClipsInsteadOfWrapping) {
    auto converter = AudioConverter::make({16000, 1, SampleType::float32}, recognizerFormat);
    auto out = converter->convert(floats(1, {2.0f, -2.0f, 0.5f}, 16000));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ints, (std::vector<int16_t>{32767, -32767, 16384}));
}

}  // namespace
}  // namespace tarnwick::speech
