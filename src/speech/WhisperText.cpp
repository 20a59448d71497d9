#include "speech/WhisperText.h"

#include <cctype>

namespace tarnwick::speech {

namespace {
constexpr std::string_view musicNotes[] = {"\u266A", "\u266B", "\u266C"};  // all three bytes long

bool startsWithNote(std::string_view text, size_t at) {
    for (auto note : musicNotes)
        if (text.substr(at, note.size()) == note) return true;
    return false;
}
}  // namespace

std::string spokenText(std::string_view segment) {
    std::string out;
    for (size_t i = 0; i < segment.size();) {
        const char c = segment[i];
        const char close = c == '[' ? ']' : c == '(' ? ')' : c == '*' ? '*' : '\0';
        if (close) {
            const size_t end = segment.find(close, i + 1);
            // A tag is short and on one line; an unmatched bracket is text.
            if (end != std::string_view::npos && end - i <= 40 &&
                segment.substr(i, end - i).find('\n') == std::string_view::npos) {
                i = end + 1;
                continue;
            }
        }
        if (startsWithNote(segment, i)) {
            i += musicNotes[0].size();
            continue;
        }
        out += c;
        ++i;
    }
    // White space left where tags were is squeezed; one leading space survives.
    std::string squeezed;
    for (char c : out) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += space ? ' ' : c;
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    bool words = false;
    for (char c : squeezed)
        if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) words = true;
    // A mark left alone by a dropped tag (" [Music].") is no speech either.
    return words ? squeezed : std::string();
}

}  // namespace tarnwick::speech
