/*
 * Decides from the two characters that meet at the caret whether pasted text needs a leading
 * space. Both are decoded from UTF-8 as whole code points and then classed with ICU.
 */
#include "insertion/CaretSpacing.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string_view>

namespace tarnwick {

namespace {

UChar32 lastCodePoint(const std::string& s) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c = U_SENTINEL;
    // Leaves c negative when the string ends in a broken UTF-8 sequence.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    return c;
}

UChar32 firstCodePoint(const std::string& s) {
    int32_t i = 0;
    UChar32 c = U_SENTINEL;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

bool among(UChar32 c, std::u32string_view set) { return set.find(static_cast<char32_t>(c)) != std::u32string_view::npos; }

// Ends of words and sentences that a following word is separated from by a space.
bool endsAWordOrSentence(UChar32 c) {
    if (u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return true;
    // Straight quotes are not in this set, so text after one is joined without a space.
    return among(c, U".!?,;:)]}\u201D\u2019\u00BB\u2026%");
}

// Punctuation that attaches to what is before it.
bool attachesToTheLeft(UChar32 c) { return among(c, U".,;:!?)]}\u2026\u201D\u2019\u00BB%"); }

}  // namespace

std::string spacedForCaret(const std::optional<std::string>& before, const std::string& text) {
    if (!before || before->empty() || text.empty()) return text;
    UChar32 first = firstCodePoint(text);
    // Tested first, so "word" + ", and" stays unspaced although "d" ends a word.
    if (first < 0 || u_isUWhiteSpace(first) || attachesToTheLeft(first)) return text;
    UChar32 last = lastCodePoint(*before);
    if (last < 0 || u_isUWhiteSpace(last)) return text;
    // "50%" + "of" gains a space; "(" + "see" does not.
    return endsAWordOrSentence(last) ? " " + text : text;
}

}  // namespace tarnwick
