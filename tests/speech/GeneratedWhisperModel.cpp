/*
 * Turns a model shape into a complete ggml file in one forward pass, so the order of the calls is
 * the file format and can't be changed freely. The shape sets the sizes, the token list fills the
 * vocabulary, and a seeded generator supplies the weights, so the same arguments give the same
 * file with the same standard library. The writer streams each part as it is produced and reports
 * failures as exceptions.
 */
#include "speech/GeneratedWhisperModel.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tarnwick::testing {

// Sets just the sizes that differ from the small defaults. The state is split evenly among the
// heads, so it must be divisible by their number: 384 / 6 = 64.
WhisperModelShape WhisperModelShape::tinyEn() {
    WhisperModelShape s;
    s.audioState = s.textState = 384;
    s.audioHeads = s.textHeads = 6;
    s.audioLayers = s.textLayers = 4;
    s.halfPrecision = true;
    return s;
}

// Here too each head gets 64 values: 512 / 8.
WhisperModelShape WhisperModelShape::baseEn() {
    WhisperModelShape s;
    s.audioState = s.textState = 512;
    s.audioHeads = s.textHeads = 8;
    s.audioLayers = s.textLayers = 6;
    s.halfPrecision = true;
    return s;
}

namespace {

// Only small normal numbers occur here, so the short conversion is exact enough.
uint16_t toHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Replaces the float's exponent bias of 127 with the half's 15. For 1.0 the stored 127 becomes
    // 15, and the result is 0x3C00.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    // Keeps the top 10 of the 23 mantissa bits; the rest are cut off, not rounded.
    const uint32_t mantissa = (bits >> 13) & 0x3FFu;
    // Magnitudes below 2^-14, about 0.00006, become a signed zero instead of a subnormal. A few of
    // the random weights are that small.
    if (exponent <= 0) return static_cast<uint16_t>(sign);
    // Exponent 31 is reserved, so 65536 and above become infinity.
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | mantissa);
}

// Numbers go out in the machine's own byte order. A failed write isn't reported on the spot: the
// stream remembers it until close() looks.
class Writer {
public:
    Writer(const std::filesystem::path& file, uint32_t seed) : out_(file, std::ios::binary), random_(seed) {
        if (!out_) throw std::runtime_error("can't write " + file.string());
    }
    void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    // Writes no length and no terminator, so the caller must write the size first.
    void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

    // A tensor: dims, name, type (0 float, 1 half), then its values. Norm weights are ones,
    // biases zeros, the rest small random numbers.
    void tensor(const std::string& name, std::vector<int32_t> dims, bool half, float fill = NAN) {
        i32(static_cast<int32_t>(dims.size()));
        i32(static_cast<int32_t>(name.size()));
        i32(half ? 1 : 0);
        // Multiplied in 64 bits, so a large tensor's element count can't overflow int32_t.
        int64_t count = 1;
        for (int32_t d : dims) {
            i32(d);
            count *= d;
        }
        bytes(name);
        std::uniform_real_distribution<float> dist(-0.08f, 0.08f);
        std::vector<char> buffer;
        buffer.reserve(static_cast<size_t>(count) * (half ? 2 : 4));
        for (int64_t i = 0; i < count; ++i) {
            // NaN stands for "no fill given", because 0 is a real fill value for the biases. It
            // has to be tested with isnan, as NaN doesn't equal itself.
            const float v = std::isnan(fill) ? dist(random_) : fill;
            if (half) {
                const uint16_t h = toHalf(v);
                buffer.insert(buffer.end(), reinterpret_cast<const char*>(&h), reinterpret_cast<const char*>(&h) + 2);
            } else {
                buffer.insert(buffer.end(), reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 4);
            }
        }
        out_.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    // Closing flushes the last buffered bytes, and that can fail too, for example on a full disk.
    // The destructor would swallow the error, so writeWhisperModel calls this on both of its ways
    // out.
    void close() {
        out_.close();
        if (!out_) throw std::runtime_error("writing the model failed");
    }

private:
    std::ofstream out_;
    std::mt19937 random_;
};

}  // namespace

// When the writer throws, what was written so far stays on disk; nothing here deletes it.
void writeWhisperModel(const std::filesystem::path& file, const WhisperModelShape& s, const std::vector<std::string>& tokens,
                       uint32_t seed) {
    Writer w(file, seed);
    w.i32(0x67676d6c);  // "ggml"
    for (int32_t v : {s.vocabulary, s.audioContext, s.audioState, s.audioHeads, s.audioLayers, s.textContext, s.textState,
                      s.textHeads, s.textLayers, s.mels})
        w.i32(v);
    w.i32(s.halfPrecision ? 1 : 0);

    // Mel filters: n_mel × n_fft, each mel band a small triangle.
    const int32_t fft = 201;
    w.i32(s.mels);
    w.i32(fft);
    // Each triangle reaches 3 bins to either side of its centre, and the centres are 2.4 bins
    // apart, so neighbours overlap. Band 0 peaks at bin 2; with 80 bands the last centre is 2 + 79
    // * 2.4 = 191.6, still inside the 201 bins.
    for (int32_t m = 0; m < s.mels; ++m) {
        const float centre = 2.0f + static_cast<float>(m) * 2.4f;
        for (int32_t f = 0; f < fft; ++f) w.f32(std::max(0.0f, 1.0f - std::fabs(static_cast<float>(f) - centre) / 3.0f));
    }

    // Vocabulary: the ordinary tokens (the decoder's special ones come after them).
    const int32_t ordinary = s.vocabulary >= 51865 ? 50257 : 50256;
    std::vector<std::string> words = {" ", " -", " '"};
    if (tokens.empty()) {
        // The space is skipped because it is already the first word. That makes 3 + 255 = 258
        // words, so the numbered filler starts at " w258". Byte 0 works as well, since lengths are
        // stored explicitly.
        for (int c = 0; c < 256; ++c)
            if (c != ' ') words.emplace_back(1, static_cast<char>(c));
    } else {
        words.insert(words.end(), tokens.begin(), tokens.end());
    }
    w.i32(ordinary);
    for (int32_t i = 0; i < ordinary; ++i) {
        // Past the prepared words, a given token list repeats by index: with 10 tokens, id 13 gets
        // tokens[3]. A list too long for the vocabulary is cut off where the loop ends.
        const std::string word = i < static_cast<int32_t>(words.size()) ? words[static_cast<size_t>(i)]
                                 : tokens.empty()                       ? " w" + std::to_string(i)
                                                                        : tokens[static_cast<size_t>(i) % tokens.size()];
        w.i32(static_cast<int32_t>(word.size()));
        w.bytes(word);
    }
    if (!s.tensors) {
        w.close();
        return;
    }

    // Only the weight matrices and convolution kernels follow halfPrecision; positional
    // embeddings, norms and biases are written as 32-bit floats.
    const bool h = s.halfPrecision;
    const int32_t a = s.audioState, t = s.textState;
    w.tensor("encoder.positional_embedding", {a, s.audioContext}, false);
    w.tensor("encoder.conv1.weight", {3, s.mels, a}, h);
    // The leading 1 lets the bias broadcast along the time axis of the convolution's output.
    w.tensor("encoder.conv1.bias", {1, a}, false, 0.0f);
    w.tensor("encoder.conv2.weight", {3, a, a}, h);
    w.tensor("encoder.conv2.bias", {1, a}, false, 0.0f);
    w.tensor("encoder.ln_post.weight", {a}, false, 1.0f);
    w.tensor("encoder.ln_post.bias", {a}, false, 0.0f);
    // Writes one transformer layer, for the encoder and the decoder alike. `cross` adds a second
    // set of attention tensors, through which the decoder reads the encoder's output. The
    // feed-forward part widens the state fourfold and back, so 32 becomes 128 in between.
    auto block = [&](const std::string& prefix, int32_t n, bool cross) {
        w.tensor(prefix + "mlp_ln.weight", {n}, false, 1.0f);
        w.tensor(prefix + "mlp_ln.bias", {n}, false, 0.0f);
        w.tensor(prefix + "mlp.0.weight", {n, 4 * n}, h);
        w.tensor(prefix + "mlp.0.bias", {4 * n}, false, 0.0f);
        w.tensor(prefix + "mlp.2.weight", {4 * n, n}, h);
        w.tensor(prefix + "mlp.2.bias", {n}, false, 0.0f);
        for (const std::string& attn :
             cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            w.tensor(prefix + attn + "_ln.weight", {n}, false, 1.0f);
            w.tensor(prefix + attn + "_ln.bias", {n}, false, 0.0f);
            w.tensor(prefix + attn + ".query.weight", {n, n}, h);
            w.tensor(prefix + attn + ".query.bias", {n}, false, 0.0f);
            // The key projection has no bias tensor, as in Whisper itself; the other three
            // projections have one.
            w.tensor(prefix + attn + ".key.weight", {n, n}, h);
            w.tensor(prefix + attn + ".value.weight", {n, n}, h);
            w.tensor(prefix + attn + ".value.bias", {n}, false, 0.0f);
            w.tensor(prefix + attn + ".out.weight", {n, n}, h);
            w.tensor(prefix + attn + ".out.bias", {n}, false, 0.0f);
        }
    };
    for (int32_t i = 0; i < s.audioLayers; ++i) block("encoder.blocks." + std::to_string(i) + ".", a, false);
    w.tensor("decoder.positional_embedding", {t, s.textContext}, false);
    // Covers the whole vocabulary, special tokens included, not just the ordinary words written
    // above. For baseEn that is 512 * 51864, about 26.6 million values.
    w.tensor("decoder.token_embedding.weight", {t, s.vocabulary}, h);
    w.tensor("decoder.ln.weight", {t}, false, 1.0f);
    w.tensor("decoder.ln.bias", {t}, false, 0.0f);
    for (int32_t i = 0; i < s.textLayers; ++i) block("decoder.blocks." + std::to_string(i) + ".", t, true);
    w.close();
}

}  // namespace tarnwick::testing
