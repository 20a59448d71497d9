// The on-device cleanup rules.
//
// The rules are defined as ICU replace-all passes (the literal table lives in the tests as the
// reference). Run literally, "scratch that" is quadratic in the length of an unpunctuated
// stretch, and every rule that starts with a whitespace loop is quadratic in the length of a
// whitespace run, because the engine retries the loop from each position of the run. Here:
// - "scratch that" is found by a linear scan that picks the very match the literal pattern
//   would (see scratchThat below);
// - the whitespace-led rules carry a zero-width guard that only lets a match start where the
//   literal pattern's leftmost match can start: at the end of the previous match, or where the
//   character before cannot extend the match to the left. The guard never admits a match the
//   literal pattern would not find, and never rejects the leftmost one, so the output is the
//   same and each whitespace run is scanned a bounded number of times.
#include "cleanup/LocalRules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::cleanup {

namespace {

bool isTerminator(char16_t c) { return c == u'.' || c == u'!' || c == u'?' || c == u'\n'; }

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

std::unique_ptr<RegexPattern> compile(const char16_t* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<RegexPattern> p(RegexPattern::compile(UnicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;  // the rule is skipped; the patterns are constants
    return p;
}

struct Rule {
    std::unique_ptr<RegexPattern> pattern;
    UnicodeString replacement;
};

// Compiled once for the process; a RegexPattern is immutable and hands out matchers to any
// number of threads.
struct Patterns {
    std::unique_ptr<RegexPattern> command = compile(u"\\b(?:scratch that|delete that)\\b", UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<RegexPattern> whitespace = compile(u"\\s+", 0);
    std::vector<Rule> rules;

    Patterns() {
        const uint32_t ci = UREGEX_CASE_INSENSITIVE;
        auto add = [&](const char16_t* p, const char16_t* r) { rules.push_back({compile(p, ci), UnicodeString(r)}); };
        // Fillers: a comma may begin a match anywhere; otherwise the character before must be
        // neither white space nor a comma (either would extend the match to the left).
        add(u"(?:\\G|(?<![\\s,])|(?=,))[,]?\\s*\\b(um+|uh+|er+|ah+|hmm+)\\b[,]?", u" ");
        add(u",\\s*you know,", u",");
        add(u"(?:\\G|(?<!\\s))\\s*\\bnew paragraph\\b[,.]?\\s*", u"\n\n");
        add(u"(?:\\G|(?<!\\s))\\s*\\bnew line\\b[,.]?\\s*", u"\n");
        add(u"(?:\\G|(?<!\\s))\\s*\\b(next )?bullet( point)?\\b[,.]?\\s*", u"\n- ");
        add(u"(?:\\G|(?<!\\s))\\s+\\bquestion mark\\b", u"?");
        add(u"(?:\\G|(?<!\\s))\\s+\\bexclamation (point|mark)\\b", u"!");
        add(u"(?:\\G|(?<!\\s))\\s+\\bfull stop\\b", u".");
        add(u"\\b(\\w+)(\\s+\\1\\b)+", u"$1");
        // "[ \t]{2,}" as a counted loop keeps one backtrack frame per character.
        add(u"[ \\t][ \\t]+", u" ");
        add(u"(?:\\G|(?<! )) +([,.!?])", u"$1");
    }
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

std::unique_ptr<RegexMatcher> matcherFor(const RegexPattern& pattern, const UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> m(pattern.matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    // Backtrack frames grow with the input (a word repeated thousands of times); the default
    // limit would fail such an input instead of cleaning it.
    m->setStackLimit(0, status);
    return m;
}

std::vector<LinearSpan> allMatches(const RegexPattern* pattern, const UnicodeString& text) {
    std::vector<LinearSpan> out;
    if (!pattern) return out;
    auto m = matcherFor(*pattern, text);
    if (!m) return out;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        out.push_back({m->start(status), m->end(status)});
        if (U_FAILURE(status)) break;
    }
    return out;
}

UnicodeString scratchThat(const UnicodeString& in) {
    const Patterns& p = patterns();
    const std::vector<LinearSpan> commands = allMatches(p.command.get(), in);
    if (commands.empty()) return in;
    const std::vector<LinearSpan> runs = allMatches(p.whitespace.get(), in);
    size_t run = 0;
    auto runEnd = [&](int32_t at) {
        while (run < runs.size() && runs[run].end <= at) ++run;
        return run < runs.size() && runs[run].start <= at ? runs[run].end : at;
    };
    std::u16string out =
        scratchThatCore(std::u16string_view(in.getBuffer(), static_cast<size_t>(in.length())), commands, runEnd);
    return UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

UnicodeString replaceAll(const Rule& rule, const UnicodeString& text) {
    if (!rule.pattern) return text;
    auto m = matcherFor(*rule.pattern, text);
    if (!m) return text;
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString out = m->replaceAll(rule.replacement, status);
    return U_SUCCESS(status) ? out : text;
}

bool isWhiteSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }
bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }
bool isNumeric(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// One grapheme iterator per thread: creating one costs more than cleaning a short dictation.
icu::BreakIterator* graphemes(const UnicodeString& text) {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(b) : nullptr;
    }();
    if (it) it->setText(text);
    return it.get();
}

UnicodeString trimmed(const UnicodeString& s) {
    int32_t start = 0, end = s.length();
    while (start < end && isWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = s.moveIndex32(end, -1);
        if (!isWhiteSpace(s.char32At(before))) break;
        end = before;
    }
    return UnicodeString(s, start, end - start);
}

// True when every character is a user-perceived character of its own (apart from CR LF), as in
// most dictated text: then capitalising needs no grapheme iterator.
bool simpleGraphemes(const UnicodeString& s) {
    const char16_t* p = s.getBuffer();
    const int32_t n = s.length();
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (c < 0x80) continue;
        switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
            case U_GCB_OTHER:
            case U_GCB_CONTROL: continue;
            default: return false;
        }
    }
    return true;
}

bool pendingAfter(UChar32 c, bool singleCharacter, bool pending) {
    if (singleCharacter && (c == u'.' || c == u'!' || c == u'?' || c == u'\n')) return true;
    if (isWhiteSpace(c) || (singleCharacter && c == u'-')) return pending;
    return false;
}

UnicodeString upper(const UnicodeString& g) { return UnicodeString(g).toUpper(icu::Locale::getRoot()); }

UnicodeString capitalisedSimple(const UnicodeString& s) {
    const char16_t* p = s.getBuffer();
    const int32_t n = s.length();
    std::u16string out;
    out.reserve(static_cast<size_t>(n) + 8);
    bool pending = true;
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (c == u'\r' && i < n && p[i] == u'\n') {  // one character, a line break
            out.append(u"\r\n");
            ++i;
            pending = true;
            continue;
        }
        if (pending && (c < 0x80 ? ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') : isLetter(c))) {
            if (c < 0x80) {
                out.push_back(static_cast<char16_t>(c & ~0x20));
            } else {
                UnicodeString u = upper(UnicodeString(c));
                out.append(u.getBuffer(), static_cast<size_t>(u.length()));
            }
            pending = false;
            continue;
        }
        out.append(p + start, static_cast<size_t>(i - start));
        pending = pendingAfter(c, true, pending);
    }
    return UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

UnicodeString capitalised(const UnicodeString& s) {
    if (simpleGraphemes(s)) return capitalisedSimple(s);
    icu::BreakIterator* it = graphemes(s);
    if (!it) return s;
    UnicodeString out;
    bool pending = true;
    for (int32_t a = it->first(), b = it->next(); b != icu::BreakIterator::DONE; a = b, b = it->next()) {
        UChar32 c = s.char32At(a);
        if (pending && isLetter(c)) {
            out.append(upper(UnicodeString(s, a, b - a)));
            pending = false;
            continue;
        }
        out.append(s, a, b - a);
        const int32_t length = b - a;
        if (length == 2 && c == u'\r' && s[a + 1] == u'\n') pending = true;
        else pending = pendingAfter(c, length == U16_LENGTH(c), pending);
    }
    return out;
}

bool endsWithLetterOrNumber(const UnicodeString& s) {
    if (s.isEmpty()) return false;
    icu::BreakIterator* it = graphemes(s);
    int32_t start = it ? it->preceding(s.length()) : s.moveIndex32(s.length(), -1);
    if (start == icu::BreakIterator::DONE) start = 0;
    UChar32 c = s.char32At(start);
    return isLetter(c) || isNumeric(c);
}

}  // namespace

// Rule 1, "[^.!?\n]*[,.]?\s*\b(scratch that|delete that)\b[,.]?" replaced by one space.
//
// Where the literal pattern's leftmost match starts: if it matched at p and the character
// before p is not ".", "!", "?" or a line feed, it would match at p - 1 as well. So matches
// start only where the search starts (the end of the previous match) or right after one of
// those four. From such a start s, with t the first of the four at or after s, the greedy
// "[^.!?\n]*" backs off from t, so the match ends at the command reached from the largest q
// in [s, t] where the tail "[,.]?\s*\b(...)\b" matches. That is q = t when the command is
// reachable from t itself (t a period followed by white space, or a line feed inside white
// space), and otherwise the last command that starts before t. One "," or "." after the
// command goes with it.
std::u16string scratchThatCore(std::u16string_view in, const std::vector<LinearSpan>& commands,
                               const std::function<int32_t(int32_t)>& runEnd) {
    if (commands.empty()) return std::u16string(in);
    auto commandAt = [&](int32_t at) -> const LinearSpan* {
        auto it = std::lower_bound(commands.begin(), commands.end(), at,
                                   [](const LinearSpan& s, int32_t v) { return s.start < v; });
        return it != commands.end() && it->start == at ? &*it : nullptr;
    };
    const int32_t n = static_cast<int32_t>(in.size());
    std::u16string out;
    out.reserve(in.size());
    size_t next = 0;  // first command not yet behind the scan
    int32_t pos = 0;
    while (pos < n) {
        const int32_t s = pos;
        int32_t t = s;
        while (t < n && !isTerminator(in[t])) ++t;
        while (next < commands.size() && commands[next].start < s) ++next;
        const LinearSpan* found = nullptr;
        while (next < commands.size() && commands[next].start < t) found = &commands[next++];
        if (t < n && (in[t] == u'.' || in[t] == u'\n')) {
            if (const LinearSpan* c = commandAt(runEnd(in[t] == u'.' ? t + 1 : t))) found = c;
        }
        if (!found) {
            const int32_t stop = t < n ? t + 1 : n;
            out.append(in.substr(s, stop - s));
            pos = stop;
            continue;
        }
        int32_t e = found->end;
        if (e < n && (in[e] == u',' || in[e] == u'.')) ++e;
        out.push_back(u' ');
        pos = e;
    }
    return out;
}

UnicodeString applyRulesIcu(const UnicodeString& padded) {
    UnicodeString text = scratchThat(padded);
    for (const Rule& rule : patterns().rules) text = replaceAll(rule, text);
    return text;
}

UnicodeString applyRules(const UnicodeString& padded) {
    return fastRulesApply(padded) ? applyRulesFast(padded) : applyRulesIcu(padded);
}

UnicodeString finish(const UnicodeString& afterRules, const Cleaner::Context& context) {
    UnicodeString text = capitalised(trimmed(afterRules));
    if (context.tone != Tone::casual && endsWithLetterOrNumber(text)) text.append(u'.');
    if (context.scripture) text = formatScripture(text);
    // One pass: removing each marker in place would move the rest of the text every time.
    UnicodeString out;
    out.getBuffer(text.length());
    out.releaseBuffer(0);
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text[i];
        if (c != u'\u27E6' && c != u'\u27E7') out.append(c);
    }
    return out;
}

}  // namespace tarnwick::cleanup
