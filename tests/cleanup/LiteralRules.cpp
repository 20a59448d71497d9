/*
 * Cleans text by running a table of regular expressions over it, each rule working on the result
 * of the one before. literalLocalClean pads the text, applies the rules and hands the result to
 * cleanup::finish.
 */
#include "cleanup/LiteralRules.h"

#include "cleanup/LocalRules.h"

#include <unicode/regex.h>

#include <memory>
#include <vector>

namespace tarnwick::testing {

namespace {

struct LiteralRule {
    const char16_t* pattern;
    const char16_t* replacement;
};

// Order matters: in "go um home" the filler rule leaves two spaces, which the later space rule
// reduces to one.
const LiteralRule rules[] = {
    {u"[^.!?\\n]*[,.]?\\s*\\b(scratch that|delete that)\\b[,.]?", u" "},
    {u"[,]?\\s*\\b(um+|uh+|er+|ah+|hmm+)\\b[,]?", u" "},
    {u",\\s*you know,", u","},
    {u"\\s*\\bnew paragraph\\b[,.]?\\s*", u"\n\n"},
    {u"\\s*\\bnew line\\b[,.]?\\s*", u"\n"},
    {u"\\s*\\b(next )?bullet( point)?\\b[,.]?\\s*", u"\n- "},
    {u"\\s+\\bquestion mark\\b", u"?"},
    {u"\\s+\\bexclamation (point|mark)\\b", u"!"},
    {u"\\s+\\bfull stop\\b", u"."},
    {u"\\b(\\w+)(\\s+\\1\\b)+", u"$1"},
    {u"[ \\t]{2,}", u" "},
    {u" +([,.!?])", u"$1"},
};

}  // namespace

icu::UnicodeString literalRules(const icu::UnicodeString& padded) {
    static const std::vector<std::unique_ptr<icu::RegexPattern>> compiled = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> out;
        for (const LiteralRule& rule : rules) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            out.emplace_back(icu::RegexPattern::compile(rule.pattern, UREGEX_CASE_INSENSITIVE, parseError, status));
            // The empty slot keeps compiled[i] in step with rules[i]; the loop below skips it.
            if (U_FAILURE(status)) out.back().reset();
        }
        return out;
    }();
    icu::UnicodeString text = padded;
    for (size_t i = 0; i < compiled.size(); ++i) {
        const LiteralRule& rule = rules[i];
        if (!compiled[i]) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(compiled[i]->matcher(text, status));
        // Zero lifts ICU's limit on the backtracking stack, which long text could otherwise
        // exceed.
        m->setStackLimit(0, status);
        icu::UnicodeString next = m->replaceAll(rule.replacement, status);
        // A rule that fails leaves the text as it was.
        if (U_SUCCESS(status)) text = next;
    }
    return text;
}

std::string literalLocalClean(std::string_view text, const Cleaner::Context& context) {
    icu::UnicodeString padded(u' ');
    // The leading space lets rules that demand white space match at the first word.
    padded.append(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))))
        .append(u' ');
    std::string out;
    cleanup::finish(literalRules(padded), context).toUTF8String(out);
    return out;
}

}  // namespace tarnwick::testing
