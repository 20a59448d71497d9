#include "speech/WhisperModelCheck.h"

#include "speech/ModelCatalogue.h"

#include <ggml.h>

#include <array>
#include <cstdint>
#include <fstream>

namespace tarnwick::speech {

namespace {
constexpr uint32_t ggmlMagic = 0x67676d6c;
constexpr int32_t quantizationFactor = 1000;  // ftype carries a version times this
constexpr int32_t minimumVocabulary = 51864;  // English-only models; the special tokens end there
constexpr int32_t minimumTextContext = 16;    // published models have 448
constexpr int32_t fftBins = 201;              // 400-sample frames: 1 + 400 / 2 filter columns
}  // namespace

std::string whisperModelRemedy(const std::filesystem::path& file) {
    std::error_code ec;
    const auto folder = std::filesystem::weakly_canonical(whisperModelDir(), ec);
    const auto parent = std::filesystem::weakly_canonical(file, ec).parent_path();
    return !ec && parent == folder ? "Download it again." : "Choose another model file.";
}

Expected<WhisperModelInfo> checkWhisperModel(const std::filesystem::path& file) {
    std::error_code ec;
    // A device or a pipe (a link to /dev/zero, a FIFO) is never a model, and reading one would
    // never end.
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) return TarnwickError{"doesn't exist."};
    if (ec || status.type() != std::filesystem::file_type::regular) return TarnwickError{"is not a regular file."};
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return TarnwickError{"can't be read."};
    std::ifstream in(file, std::ios::binary);
    if (!in) return TarnwickError{"can't be read."};
    const TarnwickError damaged{"is damaged or not a Whisper model. " + whisperModelRemedy(file)};

    auto readInt = [&](int32_t& v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v)); };
    auto skip = [&](uint64_t bytes) {
        const auto at = static_cast<uint64_t>(in.tellg());
        if (at + bytes > size) return false;
        in.seekg(static_cast<std::streamoff>(at + bytes));
        return static_cast<bool>(in);
    };

    int32_t magic = 0;
    if (!readInt(magic) || static_cast<uint32_t>(magic) != ggmlMagic) return damaged;
    std::array<int32_t, 11> h{};  // vocabulary, audio ctx/state/heads/layers, text ctx/state/heads/layers, mels, ftype
    for (auto& v : h)
        if (!readInt(v)) return damaged;
    for (size_t i = 0; i + 1 < h.size(); ++i)
        if (h[i] <= 0 || h[i] > 1'000'000) return damaged;
    if (h[10] % quantizationFactor == 0)
        return TarnwickError{"has 32-bit weights, which this program can't run. Use a 16-bit or quantized model."};
    // What the library takes for granted and stops the program (or reads past its buffers) over:
    // the attention heads share the width evenly, the encoder and the decoder have one width,
    // the vocabulary holds the special tokens, and the text context holds a prompt (up to half
    // of it) plus the start tokens.
    const int32_t vocabulary = h[0], audioState = h[2], audioHeads = h[3], textContext = h[5], textState = h[6],
                  textHeads = h[7], melBands = h[9];
    if (audioState % audioHeads != 0 || textState % textHeads != 0 || audioState != textState ||
        vocabulary < minimumVocabulary || textContext < minimumTextContext)
        return damaged;

    int32_t mels = 0, fft = 0;
    if (!readInt(mels) || !readInt(fft) || mels != melBands || fft != fftBins) return damaged;
    if (!skip(static_cast<uint64_t>(mels) * static_cast<uint64_t>(fft) * sizeof(float))) return damaged;

    int32_t tokens = 0;
    if (!readInt(tokens) || tokens <= 0 || tokens > 1'000'000) return damaged;
    for (int32_t i = 0; i < tokens; ++i) {
        int32_t length = 0;
        if (!readInt(length) || length < 0 || length > 4096 || !skip(static_cast<uint64_t>(length))) return damaged;
    }

    // The weights: at least one tensor, each whole. The library checks names and shapes.
    bool any = false;
    while (static_cast<uint64_t>(in.tellg()) < size) {
        int32_t dims = 0, nameLength = 0, type = 0;
        if (!readInt(dims) || !readInt(nameLength) || !readInt(type)) return damaged;
        if (dims < 1 || dims > 4 || nameLength <= 0 || nameLength > 256 || type < 0 || type >= GGML_TYPE_COUNT)
            return damaged;
        const auto ggmlType = static_cast<ggml_type>(type);
        const uint64_t block = static_cast<uint64_t>(ggml_blck_size(ggmlType));
        const uint64_t blockBytes = ggml_type_size(ggmlType);
        if (block == 0 || blockBytes == 0) return damaged;
        uint64_t elements = 1;
        for (int32_t d = 0; d < dims; ++d) {
            int32_t n = 0;
            if (!readInt(n) || n <= 0) return damaged;
            elements *= static_cast<uint64_t>(n);
        }
        if (!skip(static_cast<uint64_t>(nameLength))) return damaged;
        if (elements % block != 0 || !skip(elements / block * blockBytes)) return damaged;
        any = true;
    }
    if (!any) return damaged;
    return WhisperModelInfo{h[0], h[4], h[6], h[0] >= 51865};
}

}  // namespace tarnwick::speech
