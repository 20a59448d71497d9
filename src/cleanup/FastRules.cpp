// The cleanup rules as direct scans, for text whose case-insensitive matching is one character
// against one: every character is ASCII, or folds to exactly one character that is not ASCII
// (which covers ordinary dictation in most languages), or is the sharp s, which folds to "ss",
// a pair no rule word contains. The long s, the Kelvin sign or the "st" ligature send the text
// to the engine instead. The regular-expression engine pays a fixed price at every
// position for every rule; these scans touch each character a few times in all.
//
// Each scan reproduces what the engine's replace-all does with the rule: the leftmost match
// from where the previous one ended, the engine's choice among overlapping alternatives, and
// the engine's own character classes: \s is White_Space, \w is the engine's word set, and \b
// skips grapheme extenders and format characters as the engine does.
#include "cleanup/LocalRules.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cleanup {

namespace {

using Text = std::u16string;
using View = std::u16string_view;

bool isSharpS(UChar32 c) { return c == 0xDF || c == 0x1E9E; }

struct Sets {
    icu::UnicodeSet space, word, ignored, unusual;  // unusual: folds to ASCII or to several characters
    Sets() {
        UErrorCode status = U_ZERO_ERROR;
        space.applyPattern(u"[\\p{WhiteSpace}]", status);
        word.applyPattern(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]", status);
        ignored.applyPattern(u"[\\p{Grapheme_Extend}\\p{Cf}]", status);
        // Characters that fold to something else: those that change when case-folded, and,
        // since that property looks at the decomposed form, precomposed ones such as U+01F0
        // that still fold to several characters.
        icu::UnicodeSet candidates(u"[[:Changes_When_Casefolded:][:NFD_Quick_Check=No:]]", status);
        for (int32_t r = 0; U_SUCCESS(status) && r < candidates.getRangeCount(); ++r)
            for (UChar32 c = candidates.getRangeStart(r); c <= candidates.getRangeEnd(r); ++c) {
                if (c < 0x80 || isSharpS(c)) continue;
                icu::UnicodeString folded = icu::UnicodeString(c).foldCase();
                if (folded.countChar32() != 1 || folded.char32At(0) < 0x80) unusual.add(c);
            }
        ok = U_SUCCESS(status);
        for (icu::UnicodeSet* s : {&space, &word, &ignored, &unusual}) s->freeze();
    }
    bool ok = false;
};

const Sets& sets() {
    static const Sets instance;
    return instance;
}

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

class Scanner {
public:
    explicit Scanner(View s) : s_(s), n_(s.size()), sets_(sets()) {}

    size_t size() const { return n_; }
    char16_t operator[](size_t i) const { return s_[i]; }

    UChar32 at(size_t i) const {
        char16_t c = s_[i];
        if (U16_IS_LEAD(c) && i + 1 < n_ && U16_IS_TRAIL(s_[i + 1])) return U16_GET_SUPPLEMENTARY(c, s_[i + 1]);
        return c;
    }
    size_t next(size_t i) const { return i + (U16_IS_LEAD(s_[i]) && i + 1 < n_ && U16_IS_TRAIL(s_[i + 1]) ? 2 : 1); }
    size_t previous(size_t i) const { return i - (i >= 2 && U16_IS_TRAIL(s_[i - 1]) && U16_IS_LEAD(s_[i - 2]) ? 2 : 1); }

    bool isSpace(UChar32 c) const { return c < 0x80 ? (c == u' ' || (c >= 0x09 && c <= 0x0D)) : sets_.space.contains(c); }
    bool isWord(UChar32 c) const {
        if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
        return sets_.word.contains(c);
    }
    bool isIgnored(UChar32 c) const { return c >= 0x80 && sets_.ignored.contains(c); }
    static bool asciiWord(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    }

    // The engine's \b: no boundary before an extender or format character; otherwise word-ness
    // changes between this character and the nearest earlier one that is neither.
    bool boundary(size_t pos) const {
        bool here = false;
        if (pos < n_) {
            if (s_[pos] < 0x80) {
                here = asciiWord(s_[pos]);
            } else {
                UChar32 c = at(pos);
                if (isIgnored(c)) return false;
                here = isWord(c);
            }
        }
        if (pos == 0) return here;
        if (s_[pos - 1] < 0x80) return here != asciiWord(s_[pos - 1]);
        bool before = false;
        for (size_t i = pos; i > 0;) {
            i = previous(i);
            UChar32 p = at(i);
            if (!isIgnored(p)) {
                before = isWord(p);
                break;
            }
        }
        return here != before;
    }

    size_t spaceEnd(size_t i) const {
        while (i < n_ && isSpace(at(i))) i = next(i);
        return i;
    }
    // Start of the white space that ends at `i`, not going back past `floor`.
    size_t spaceStart(size_t i, size_t floor) const {
        while (i > floor) {
            size_t p = previous(i);
            if (p < floor || !isSpace(at(p))) break;
            i = p;
        }
        return i;
    }

    // `word` (lower-case ASCII) at `i`, compared case-insensitively.
    bool literal(size_t i, std::u16string_view word) const {
        if (i + word.size() > n_) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (lower(s_[i + k]) != word[k]) return false;
        return true;
    }
    // End of a whole-word `word` at `i`, or 0.
    size_t wholeWord(size_t i, std::u16string_view word) const {
        return literal(i, word) && boundary(i + word.size()) ? i + word.size() : 0;
    }
    // Where the text at `pos` stops matching [from, to) case-insensitively, or 0. Each
    // character folds to exactly one here, so the engine's comparison of folded text is a
    // comparison character by character.
    size_t sameFolded(size_t from, size_t to, size_t pos) const {
        while (from < to) {
            if (pos >= n_) return 0;
            UChar32 a = at(from), b = at(pos);
            if (isSharpS(a) || isSharpS(b)) return sameFullyFolded(from, to, pos);
            if (a != b && u_foldCase(a, U_FOLD_CASE_DEFAULT) != u_foldCase(b, U_FOLD_CASE_DEFAULT)) return 0;
            from = next(from);
            pos = next(pos);
        }
        return pos;
    }
    // The engine's comparison in full: [from, to) folded as a whole against the text at `pos`
    // folded character by character, which must not stop inside one character's folding.
    size_t sameFullyFolded(size_t from, size_t to, size_t pos) const {
        icu::UnicodeString want(false, s_.data() + from, static_cast<int32_t>(to - from));
        want.foldCase();
        icu::UnicodeString got;
        while (got.length() < want.length()) {
            if (pos >= n_) return 0;
            size_t after = next(pos);
            got.append(icu::UnicodeString(s_.data() + pos, static_cast<int32_t>(after - pos)).foldCase());
            pos = after;
            if (want.compare(0, std::min(got.length(), want.length()), got, 0, std::min(got.length(), want.length())) != 0)
                return 0;
        }
        return got.length() == want.length() ? pos : 0;
    }
    // End of the run of `letter` (either case) starting at `i`.
    size_t run(size_t i, char16_t letter) const {
        while (i < n_ && lower(s_[i]) == letter) ++i;
        return i;
    }

    View slice(size_t a, size_t b) const { return s_.substr(a, b - a); }

private:
    View s_;
    size_t n_;
    const Sets& sets_;
};

struct Span {
    size_t start;
    size_t end;
};

// Matches of `[lead]\b(keyword)\b[trail]` style rules: `find(i)` returns the keyword's end when
// a keyword starts at i with a boundary before it, else 0.
template <class Find>
std::vector<Span> keywords(const Scanner& s, std::u16string_view firstLetters, Find find) {
    std::vector<Span> out;
    for (size_t i = 0; i < s.size();) {
        if (firstLetters.find(lower(s[i])) != View::npos && s.boundary(i)) {
            if (size_t end = find(i)) {
                out.push_back({i, end});
                i = end;
                continue;
            }
        }
        i = s.next(i);
    }
    return out;
}

size_t filler(const Scanner& s, size_t i) {
    size_t end = 0;
    switch (lower(s[i])) {
        case u'u':
            if (i + 1 < s.size() && (lower(s[i + 1]) == u'm' || lower(s[i + 1]) == u'h'))
                end = s.run(i + 1, lower(s[i + 1]));
            break;
        case u'e':
            end = s.run(i + 1, u'r');
            end = end > i + 1 ? end : 0;
            break;
        case u'a':
            end = s.run(i + 1, u'h');
            end = end > i + 1 ? end : 0;
            break;
        case u'h':
            end = s.run(i + 1, u'm');
            end = end > i + 2 ? end : 0;
            break;
        default: break;
    }
    return end && s.boundary(end) ? end : 0;
}

size_t bullet(const Scanner& s, size_t i) {
    size_t b = s.literal(i, u"next ") ? i + 5 : i;
    if (!s.literal(b, u"bullet")) return 0;
    if (size_t e = s.wholeWord(b + 6, u" point")) return e;
    return s.boundary(b + 6) ? b + 6 : 0;
}

// "\s*\b(keyword)\b[,.]?\s*": white space on both sides and one "," or "." go with it.
Text lineBreak(const Scanner& s, const std::vector<Span>& found, View replacement) {
    Text out;
    size_t pos = 0;
    for (const Span& k : found) {
        if (k.start < pos) continue;
        size_t start = s.spaceStart(k.start, pos);
        size_t end = k.end;
        if (end < s.size() && (s[end] == u',' || s[end] == u'.')) ++end;
        end = s.spaceEnd(end);
        out.append(s.slice(pos, start)).append(replacement);
        pos = end;
    }
    out.append(s.slice(pos, s.size()));
    return out;
}

// "\s+\b(keyword)\b": the white space before is required and consumed.
Text punctuation(const Scanner& s, const std::vector<Span>& found, View replacement) {
    Text out;
    size_t pos = 0;
    for (const Span& k : found) {
        if (k.start < pos) continue;
        size_t start = s.spaceStart(k.start, pos);
        if (start == k.start) continue;
        out.append(s.slice(pos, start)).append(replacement);
        pos = k.end;
    }
    out.append(s.slice(pos, s.size()));
    return out;
}

Text scratch(View in) {
    Scanner s(in);
    auto commands = keywords(s, u"sd", [&](size_t i) -> size_t {
        if (size_t e = s.wholeWord(i, u"scratch that")) return e;
        return s.wholeWord(i, u"delete that");
    });
    std::vector<LinearSpan> spans;
    spans.reserve(commands.size());
    for (const Span& c : commands) spans.push_back({static_cast<int32_t>(c.start), static_cast<int32_t>(c.end)});
    size_t knownStart = 0, knownEnd = 0;  // the white-space run last measured
    auto runEnd = [&](int32_t at) -> int32_t {
        size_t a = static_cast<size_t>(at);
        if (a >= knownStart && a < knownEnd) return static_cast<int32_t>(knownEnd);
        knownStart = a;
        knownEnd = s.spaceEnd(a);
        return static_cast<int32_t>(knownEnd);
    };
    return scratchThatCore(in, spans, runEnd);
}

Text fillers(View in) {
    Scanner s(in);
    auto found = keywords(s, u"ueah", [&](size_t i) { return filler(s, i); });
    Text out;
    size_t pos = 0;
    for (const Span& k : found) {
        if (k.start < pos) continue;
        size_t start = s.spaceStart(k.start, pos);
        if (start > pos && s[start - 1] == u',') --start;
        size_t end = k.end;
        if (end < s.size() && s[end] == u',') ++end;
        out.append(s.slice(pos, start)).append(u" ");
        pos = end;
    }
    out.append(s.slice(pos, s.size()));
    return out;
}

Text aside(View in) {
    Scanner s(in);
    Text out;
    size_t pos = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != u',') continue;
        size_t j = s.spaceEnd(i + 1);
        if (!s.literal(j, u"you know,")) continue;
        out.append(s.slice(pos, i)).append(u",");
        pos = j + 9;
        i = pos - 1;
    }
    out.append(s.slice(pos, s.size()));
    return out;
}

// "\b(\w+)(\s+\1\b)+" to "$1".
Text repeats(View in) {
    Scanner s(in);
    Text out;
    size_t pos = 0;
    for (size_t i = 0; i < s.size();) {
        if (!s.isWord(s.at(i)) || !s.boundary(i)) {
            i = s.next(i);
            continue;
        }
        size_t wordEnd = i;
        while (wordEnd < s.size() && s.isWord(s.at(wordEnd))) wordEnd = s.next(wordEnd);
        size_t end = wordEnd;
        for (;;) {
            size_t j = s.spaceEnd(end);
            if (j == end) break;
            size_t after = s.sameFolded(i, wordEnd, j);
            if (!after || !s.boundary(after)) break;
            end = after;
        }
        if (end == wordEnd) {
            i = wordEnd;
            continue;
        }
        out.append(s.slice(pos, wordEnd));
        pos = i = end;
    }
    out.append(s.slice(pos, s.size()));
    return out;
}

Text blanks(View in) {
    Text out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        size_t j = i;
        while (j < in.size() && (in[j] == u' ' || in[j] == u'\t')) ++j;
        if (j - i >= 2) {
            out.push_back(u' ');
            i = j;
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

Text spaceBeforePunctuation(View in) {
    Text out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        if (in[i] != u' ') {
            out.push_back(in[i++]);
            continue;
        }
        size_t j = i;
        while (j < in.size() && in[j] == u' ') ++j;
        bool mark = j < in.size() && (in[j] == u',' || in[j] == u'.' || in[j] == u'!' || in[j] == u'?');
        if (!mark) out.append(in.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

bool foldsOneToOne(UChar32 c) { return c < 0x80 || !sets().unusual.contains(c); }

bool fastRulesApply(const icu::UnicodeString& text) {
    const Sets& s = sets();
    if (!s.ok) return false;
    const char16_t* p = text.getBuffer();
    const int32_t n = text.length();
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (c >= 0x80 && s.unusual.contains(c)) return false;
    }
    return true;
}

icu::UnicodeString applyRulesFast(const icu::UnicodeString& padded) {
    Text t(padded.getBuffer(), static_cast<size_t>(padded.length()));
    t = scratch(t);
    t = fillers(t);
    t = aside(t);
    {
        Scanner s(t);
        t = lineBreak(s, keywords(s, u"n", [&](size_t i) { return s.wholeWord(i, u"new paragraph"); }), u"\n\n");
    }
    {
        Scanner s(t);
        t = lineBreak(s, keywords(s, u"n", [&](size_t i) { return s.wholeWord(i, u"new line"); }), u"\n");
    }
    {
        Scanner s(t);
        t = lineBreak(s, keywords(s, u"nb", [&](size_t i) { return bullet(s, i); }), u"\n- ");
    }
    {
        Scanner s(t);
        t = punctuation(s, keywords(s, u"q", [&](size_t i) { return s.wholeWord(i, u"question mark"); }), u"?");
    }
    {
        Scanner s(t);
        t = punctuation(s,
                        keywords(s, u"e",
                                 [&](size_t i) -> size_t {
                                     if (size_t e = s.wholeWord(i, u"exclamation point")) return e;
                                     return s.wholeWord(i, u"exclamation mark");
                                 }),
                        u"!");
    }
    {
        Scanner s(t);
        t = punctuation(s, keywords(s, u"f", [&](size_t i) { return s.wholeWord(i, u"full stop"); }), u".");
    }
    t = repeats(t);
    t = blanks(t);
    t = spaceBeforePunctuation(t);
    return icu::UnicodeString(t.data(), static_cast<int32_t>(t.size()));
}

}  // namespace tarnwick::cleanup
