// The on-device half of the cleanup: the rules, scripture references and snippet expansion.
#include "cleanup/Cleaner.h"

#include "cleanup/LocalRules.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <array>
#include <memory>
#include <vector>

namespace tarnwick {

namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

UnicodeString fromUtf8(std::string_view text) {
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Numbered books appear once without their number; the ordinal in front supplies it.
constexpr std::array<const char16_t*, 58> books{
    u"Genesis",       u"Exodus",    u"Leviticus",   u"Numbers",      u"Deuteronomy",
    u"Joshua",        u"Judges",    u"Ruth",        u"Samuel",       u"Kings",
    u"Chronicles",    u"Ezra",      u"Nehemiah",    u"Esther",       u"Job",
    u"Psalm",         u"Psalms",    u"Proverbs",    u"Ecclesiastes", u"Song of Solomon",
    u"Song of Songs", u"Isaiah",    u"Jeremiah",    u"Lamentations", u"Ezekiel",
    u"Daniel",        u"Hosea",     u"Joel",        u"Amos",         u"Obadiah",
    u"Jonah",         u"Micah",     u"Nahum",       u"Habakkuk",     u"Zephaniah",
    u"Haggai",        u"Zechariah", u"Malachi",     u"Matthew",      u"Mark",
    u"Luke",          u"John",      u"Acts",        u"Romans",       u"Corinthians",
    u"Galatians",     u"Ephesians", u"Philippians", u"Colossians",   u"Thessalonians",
    u"Timothy",       u"Titus",     u"Philemon",    u"Hebrews",      u"James",
    u"Peter",         u"Jude",      u"Revelation"};

struct Ordinal {
    const char16_t* spoken;
    const char16_t* written;
};
constexpr std::array<Ordinal, 6> ordinals{
    {{u"first", u"1"}, {u"1st", u"1"}, {u"second", u"2"}, {u"2nd", u"2"}, {u"third", u"3"}, {u"3rd", u"3"}}};

// Case-sensitive except inside the inline groups: book names must be written as listed, while
// ordinals and "chapter"/"verse" may come in any case.
std::unique_ptr<RegexPattern> compileScripture() {
    UnicodeString alternation;
    for (size_t i = 0; i < books.size(); ++i) {
        if (i) alternation.append(u'|');
        alternation.append(cleanup::escapePattern(UnicodeString(books[i])));
    }
    UnicodeString pattern(u"\\b(?:((?i:first|second|third|1st|2nd|3rd)|1|2|3)\\s+)?(");
    pattern.append(alternation);
    pattern.append(
        UnicodeString(u")\\s+((?i:chapter)\\s+)?(\\d{1,3})(?:[\\s,:]+(?:(?i:verses?)\\s+)?(\\d{1,3}))?"
                      u"(?:\\s*(?:-|\u2013|to|through|thru)\\s*(\\d{1,3}))?\\b"));
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<RegexPattern> p(RegexPattern::compile(pattern, 0, parseError, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
}

const RegexPattern* scripturePattern() {
    static const std::unique_ptr<RegexPattern> pattern = compileScripture();
    return pattern.get();
}

bool isTrimmedSpace(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

UnicodeString trimSpaces(const UnicodeString& s) {
    int32_t start = 0, end = s.length();
    while (start < end && isTrimmedSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = s.moveIndex32(end, -1);
        if (!isTrimmedSpace(s.char32At(before))) break;
        end = before;
    }
    return UnicodeString(s, start, end - start);
}

}  // namespace

namespace cleanup {

UnicodeString escapePattern(const UnicodeString& text) {
    UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text[i];
        // Every ASCII symbol is quoted; a backslash before one is always a plain literal.
        bool symbol =
            c > 0x20 && c < 0x7F && !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
        if (symbol) out.append(u'\\');
        out.append(c);
    }
    return out;
}

UnicodeString escapeTemplate(const UnicodeString& text) {
    UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text[i];
        if (c == u'\\' || c == u'$') out.append(u'\\');
        out.append(c);
    }
    return out;
}

UnicodeString formatScripture(const UnicodeString& text) {
    const RegexPattern* pattern = scripturePattern();
    if (!pattern) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status)) return text;
    m->setStackLimit(0, status);

    // All matches are taken from the text as it came in; rewriting them left to right into a
    // new string gives the same result as patching the input from the last match back.
    UnicodeString out;
    int32_t copied = 0;
    while (m->find(status) && U_SUCCESS(status)) {
        auto group = [&](int32_t g) -> std::optional<UnicodeString> {
            UErrorCode st = U_ZERO_ERROR;
            int32_t a = m->start(g, st);
            if (U_FAILURE(st) || a < 0) return std::nullopt;
            return m->group(g, st);
        };
        auto book = group(2), chapter = group(4), verse = group(5);
        if (!book || !chapter || (!verse && !group(3))) continue;
        UnicodeString replacement;
        if (auto ordinal = group(1)) {
            // Folded, not just lower-cased, so that every spelling the pattern accepts is found.
            UnicodeString key = UnicodeString(*ordinal).foldCase();
            UnicodeString written = *ordinal;
            for (const Ordinal& o : ordinals)
                if (key == o.spoken) written = o.written;
            replacement.append(written).append(u' ');
        }
        replacement.append(*book).append(u' ').append(*chapter);
        if (verse) replacement.append(u':').append(*verse);
        if (auto end = group(6)) replacement.append(u'\u2013').append(*end);
        int32_t start = m->start(status), end = m->end(status);
        out.append(text, copied, start - copied).append(replacement);
        copied = end;
    }
    if (copied == 0) return text;
    out.append(text, copied, text.length() - copied);
    return out;
}

}  // namespace cleanup

std::string withoutSnippetMarkers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        std::string_view rest = text.substr(at);
        if (rest.starts_with(snippetOpen)) at += snippetOpen.size();
        else if (rest.starts_with(snippetClose)) at += snippetClose.size();
        else out.push_back(text[at++]);
    }
    return out;
}

std::string Cleaner::localClean(std::string_view text, const Context& context) {
    UnicodeString padded(u' ');
    padded.append(fromUtf8(text)).append(u' ');
    return toUtf8(cleanup::finish(cleanup::applyRules(padded), context));
}

std::string Cleaner::formatScripture(std::string_view text) { return toUtf8(cleanup::formatScripture(fromUtf8(text))); }

std::optional<std::string> Cleaner::scriptureBook(std::string_view word) {
    const UnicodeString folded = fromUtf8(word).foldCase();
    for (const char16_t* book : books) {
        const UnicodeString written(book);
        if (written.indexOf(u' ') < 0 && UnicodeString(written).foldCase() == folded) return toUtf8(written);
    }
    return std::nullopt;
}

std::string Cleaner::expandSnippets(std::string_view text, const std::vector<Snippet>& snippets) {
    UnicodeString current = fromUtf8(text);
    for (const Snippet& snippet : snippets) {
        UnicodeString trigger = trimSpaces(fromUtf8(snippet.trigger));
        if (trigger.isEmpty()) continue;
        UnicodeString pattern(u"(?i)\\b");
        pattern.append(cleanup::escapePattern(trigger)).append(UnicodeString(u"\\b[.,!?]?"));
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<RegexPattern> compiled(RegexPattern::compile(pattern, 0, parseError, status));
        if (U_FAILURE(status)) continue;
        std::unique_ptr<RegexMatcher> m(compiled->matcher(current, status));
        if (U_FAILURE(status)) continue;
        UnicodeString replacement(u"\u27E6");
        replacement.append(fromUtf8(snippet.text)).append(u'\u27E7');
        UnicodeString next = m->replaceAll(cleanup::escapeTemplate(replacement), status);
        if (U_SUCCESS(status)) current = next;
    }
    return toUtf8(current);
}

}  // namespace tarnwick
