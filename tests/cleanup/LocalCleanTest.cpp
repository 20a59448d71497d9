/*
 * Tests local cleanup by comparing the product with expected strings and with the literal regex
 * rules. Fixed rows go through both complete cleaners; tricky and random inputs are padded and
 * also sent straight to the two linear rule forms, whose output must equal that of literalRules.
 * applyRulesFast is compared only where fastRulesApply accepts the text. The remaining tests cover
 * very long input, invalid UTF-8, concurrent calls and the case folding that the direct scans rely
 * on.
 */
#include "cleanup/Cleaner.h"
#include "cleanup/LiteralRules.h"
#include "cleanup/LocalRules.h"
#include "fakes/ParamNames.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Sets only the tone and the scripture switch; the rest of the context keeps its defaults.
Cleaner::Context styled(Tone tone, bool scripture = false) {
    Cleaner::Context c;
    c.tone = tone;
    c.scripture = scripture;
    return c;
}

// Adds the same space on both sides as literalLocalClean does, so the rule functions can be called
// directly and see the text in the form the rules expect.
icu::UnicodeString pad(const std::string& text) {
    icu::UnicodeString padded(u' ');
    return padded.append(icu::UnicodeString::fromUTF8(text)).append(u' ');
}

// Tone and scripture have defaults, so most rows need only an input and its expected result.
struct Case {
    std::string input;
    std::string expected;
    Tone tone = Tone::natural;
    bool scripture = false;
};

// Some rows rest on how far a pattern reaches. In "send it monday. actually tuesday, scratch that.
// wednesday works" the deletion runs back over the comma but stops at the period after "monday".
// In "stop. scratch that" that one period may be part of the command's match, so everything goes,
// while the exclamation mark in "stop! scratch that" holds. "hello new paragraph hello" ends as
// one word, because the repeat rule also matches across line feeds.
class LocalCleanCases : public ::testing::TestWithParam<Case> {};

TEST_P(LocalCleanCases, CleansAsTheRulesSay) {
    const Case& c = GetParam();
    // Each row is checked against the product and the reference separately. If only the first
    // check fails, the product has drifted from the rules; if both fail, look at the row or the
    // rules first.
    EXPECT_EQ(Cleaner::localClean(c.input, styled(c.tone, c.scripture)), c.expected) << "input: " << c.input;
    EXPECT_EQ(testing::literalLocalClean(c.input, styled(c.tone, c.scripture)), c.expected)
        << "the reference disagrees on: " << c.input;
}

// Rows print as their input and style, in test lists and beside a failure, not as a dump of
// their bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.input << '"';
    // The natural tone is the default and isn't printed, so a row without a tone in its name ran
    // with that one.
    if (c.tone != Tone::natural) *os << ' ' << rawValue(c.tone);
    if (c.scripture) *os << " scripture";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LocalCleanCases,
    ::testing::Values(
        Case{"um so I think we should, uh, go to the the store", "So I think we should go to the store."},
        Case{"send it monday. actually tuesday, scratch that. wednesday works", "Send it monday. Wednesday works."},
        Case{"stop. scratch that", ""},
        Case{"go home. stop. scratch that", "Go home."},
        Case{"stop! scratch that", "Stop!"},
        Case{"it was, you know, fine", "It was, fine."},
        Case{"dear team new paragraph thanks for coming new line bullet apples next bullet pears",
             "Dear team\n\nThanks for coming\n- Apples\n- Pears."},
        Case{"is it ready question mark yes exclamation point done full stop", "Is it ready? Yes! Done."},
        Case{"I I I think", "I think."},
        Case{"I had had enough", "I had enough."},
        Case{"the The end", "The end."},
        Case{"hello new paragraph hello", "Hello."},
        Case{"yes, yes", "Yes, yes."},
        Case{"Hello , world  !", "Hello, world!"},
        Case{"hmm", ""},
        Case{"", ""},
        Case{"thanks new line", "Thanks."},
        Case{"bullet apples", "- Apples."},
        Case{"see you soon", "See you soon.", Tone::natural},
        Case{"see you soon", "See you soon.", Tone::polished},
        Case{"see you soon", "See you soon.", Tone::literal},
        Case{"see you soon", "See you soon", Tone::casual},
        Case{"is that right", "Is that right."},
        Case{"3 apples and élan", "3 apples and élan."},
        Case{"\u27E6Best regards, Sam\u27E7", "Best regards, Sam"},
        Case{"call me at \u27E6" "555-0100\u27E7", "Call me at 555-0100"},
        Case{"first Corinthians 13 4 through 7", "1 Corinthians 13:4\u2013" "7.", Tone::natural, true},
        // Beyond the examples: the command words in any case, "delete that", a comma or period
        // after the command, the full upper-case mapping and a line break as a sentence start.
        Case{"keep this! Delete That, and that", "Keep this! And that."},
        Case{"one two SCRATCH THAT. three", "Three."},
        Case{"ßo ist es", "SSo ist es."},
        Case{"first line\nsecond line", "First line\nSecond line."},
        Case{"first line\r\nsecond line", "First line\r\nSecond line."},
        Case{"umm uhhh hmmmm", ""},
        Case{"ahead of the error", "Ahead of the error."},
        Case{"see 42", "See 42."},
        Case{"see \u00BD", "See \u00BD."},
        Case{"wait, \u00E9t\u00E9 -- done", "Wait, \u00E9t\u00E9 -- done."},
        Case{"- \u00E9l\u00E8ve", "- \u00C9l\u00E8ve."},
        Case{"e\u0301cole", "E\u0301cole."},
        // Characters of several code points: a flag or an emoji cancels the pending capital,
        // a letter with a spacing mark is upper-cased as one character (here: unchanged).
        Case{"\U0001F1EB\U0001F1F7 ok. \u01F0e", "\U0001F1EB\U0001F1F7 ok. J\u030Ce."},
        Case{"\u0915\u093F ok", "\u0915\u093F ok."},
        Case{"\U0001F44D\u200D\U0001F3FD yes", "\U0001F44D\u200D\U0001F3FD yes."},
        Case{"\U00010428 deseret", "\U00010400 deseret."}),
    // clang-format on
    [](const auto& info) {
        const Case& c = info.param;
        // "see you soon" appears once for each of four tones, and the suffix tells those rows
        // apart in a test list.
        std::string name = testing::nameFromText(c.input);
        if (c.tone != Tone::natural) name += "_" + std::string(rawValue(c.tone));
        if (c.scripture) name += "_scripture";
        return name + "_" + std::to_string(info.index);  // rows may differ in punctuation only
    });

// Inputs chosen to hit the corners of the linear forms: whitespace runs around line feeds,
// commands reached across a line feed or a period, guards after commas and at the very start.
TEST(LocalCleanReference, TrickyInputsMatchTheLiteralRules) {
    const char* inputs[] = {
        "foo \n scratch that bar",
        "foo\n\n  scratch that",
        "a. \n\t scratch that, b",
        "a.scratch that.b",
        "a.. scratch that",
        "scratch that scratch that",
        "one scratch that two \n scratch that three",
        "x ! scratch that",
        "x ? \nscratch that",
        "one, two scratch that, three delete that. four",
        "scratchthat scratch thatx",
        "   \t  um  ,  um ,, uh,, hmm",
        ",um,um,um",
        "a,, um",
        "it,   you know,   fine, you know, you know, ok",
        "new line new line new paragraph new line",
        "a   new line,   b new paragraph.  c",
        "bullet point next bullet next bullet point bulletin",
        "why   question mark    really \t exclamation mark   full stop",
        "question mark at the start",
        "the the\tthe\nthe THE thE them",
        "word\u00A0word \u3000word",
        "a \u00A0\u2003 , b  ! c\t\t?",
        "\u27E6x\u27E7 \u27E6x\u27E7",
        "\u017Fcratch that and more",
        "stra\u00DFe STRASSE strasse",
        "STRASSE stra\u00DFe x",
        "\u00DF ss SS \u1E9E \u00DFs s\u00DF",
        "ss \u00DF",
        "s \u00DF",
        "\u00DF s",
        "\r\n scratch that \r\n ok",
        "a\u0301 a\u0301 b",
    };
    for (const char* in : inputs) {
        icu::UnicodeString padded = pad(in);
        // The rules' raw output is compared, before cleanup::finish could hide a difference in
        // spacing or case.
        icu::UnicodeString want = testing::literalRules(padded);
        EXPECT_EQ(cleanup::applyRulesIcu(padded), want) << "input: " << in;
        // The direct scans don't take every text, so they are checked only on input they accept;
        // the guarded patterns are checked on all of it.
        if (cleanup::fastRulesApply(padded)) {
            EXPECT_EQ(cleanup::applyRulesFast(padded), want) << "input: " << in;
        }
    }
}

// Random dictation-like text: the words a recognizer or a typist produces around the spoken
// commands, with the punctuation, case and spacing variations the rules react to.
class Dictation {
public:
    // The text depends on the seed and on every draw made before, so input #i can be repeated only
    // by generating the inputs ahead of it too.
    explicit Dictation(uint32_t seed) : rng_(seed) {}

    std::string next() {
        // Includes single words of the commands, such as "scratch" and "that", which may meet by
        // chance across any separator, and words like "umbrella" and "errand" that start like a
        // filler but must stay. Pairs such as "straße" and "STRASSE" test repeats that are equal
        // only after case folding.
        static const std::vector<std::string> words{"the",
                                                    "I",
                                                    "had",
                                                    "send",
                                                    "it",
                                                    "monday",
                                                    "go",
                                                    "home",
                                                    "stop",
                                                    "yes",
                                                    "no",
                                                    "that",
                                                    "scratch",
                                                    "delete",
                                                    "new",
                                                    "line",
                                                    "paragraph",
                                                    "bullet",
                                                    "point",
                                                    "next",
                                                    "question",
                                                    "mark",
                                                    "full",
                                                    "exclamation",
                                                    "you",
                                                    "know",
                                                    "apples",
                                                    "pears",
                                                    "élan",
                                                    "straße",
                                                    "Zoë",
                                                    "naïve",
                                                    "日本",
                                                    "über",
                                                    "Über",
                                                    "ÜBER",
                                                    "STRASSE",
                                                    "Strasse",
                                                    "STRAẞE",
                                                    "ß",
                                                    "ss",
                                                    "SS",
                                                    "Élan",
                                                    "ÉLAN",
                                                    "σοφία",
                                                    "ΣΟΦΊΑ",
                                                    "Σοφία",
                                                    "ǰ",
                                                    "J\u030C",
                                                    "\U00010428",
                                                    "\U00010400",
                                                    "3",
                                                    "42",
                                                    "umbrella",
                                                    "errand",
                                                    "ahh",
                                                    "a",
                                                    "an",
                                                    "é",
                                                    "ſ",
                                                    "\u27E6snip\u27E7",
                                                    "ok"};
        // Whole commands and fillers, since single words would seldom line up to form them.
        static const std::vector<std::string> phrases{"scratch that",
                                                      "delete that",
                                                      "new paragraph",
                                                      "new line",
                                                      "bullet",
                                                      "next bullet",
                                                      "bullet point",
                                                      "next bullet point",
                                                      "question mark",
                                                      "exclamation point",
                                                      "exclamation mark",
                                                      "full stop",
                                                      "you know",
                                                      "um",
                                                      "umm",
                                                      "uh",
                                                      "uhhh",
                                                      "er",
                                                      "err",
                                                      "ah",
                                                      "hmm",
                                                      "hmmm"};
        // The plain space fills 5 of the 18 places, which makes it the likeliest separator. Those
        // without a space, such as "," and ".", join the tokens directly.
        static const std::vector<std::string> separators{" ",  " ",  " ",    " ",  " ", "  ", ", ",  ". ",  "! ",
                                                         "? ", "\n", " \n ", "\t", ",", ".",  " , ", " . ", "\n\n"};
        std::string out;
        // Zero tokens are allowed, so the result can be empty or a lone punctuation mark.
        int count = pick(0, 30);
        std::string previous;
        for (int i = 0; i < count; ++i) {
            std::string token;
            // Of ten equally likely values, 0 to 3 pick a word, 4 to 7 a phrase, and 8 or 9 repeat
            // the token before. With nothing to repeat yet, "the" stands in.
            int kind = pick(0, 9);
            if (kind < 4) token = words[pick(0, static_cast<int>(words.size()) - 1)];
            else if (kind < 8) token = phrases[pick(0, static_cast<int>(phrases.size()) - 1)];
            else token = previous.empty() ? "the" : previous;  // a stammer
            // One token in six is put in capitals and one in six gets a capital first letter; the
            // rest stay as listed. The change works byte by byte, so in the default C locale only
            // ASCII letters are affected: "élan" becomes "éLAN". The cast to unsigned char is
            // needed because toupper is undefined for negative values other than EOF.
            int casing = pick(0, 5);
            if (casing == 0)
                for (char& ch : token) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            else if (casing == 1 && !token.empty())
                token[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
            if (i) out += separators[pick(0, static_cast<int>(separators.size()) - 1)];
            out += token;
            // Stored after the case change, so a stammer may repeat a word in another case, as in
            // "the THE", which the repeat rule must still recognise.
            previous = token;
        }
        // One text in four ends with an extra mark, which may follow punctuation that is already
        // there.
        if (pick(0, 3) == 0) out += std::string(1, ".!?,"[pick(0, 3)]);
        return out;
    }

private:
    // Both bounds are included, hence the size minus one where a list is indexed. The standard
    // doesn't fix how the distribution uses the generator, so a seed may give other text with
    // another standard library.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::mt19937 rng_;
};

TEST(LocalCleanReference, RandomDictationsMatchTheLiteralRules) {
    // Each run tries new inputs unless the environment variable fixes the seed. A value that isn't
    // a number is read as 0.
    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("TARNWICK_CLEANUP_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    Dictation dictation(seed);
    int failures = 0, fast = 0;
    // Reports a mismatch without ending the test, so several differences can be seen in one run.
    // One input can fail up to three comparisons, so the count may pass the five at which the loop
    // stops.
    auto report = [&](int i, const std::string& in, const char* which, const std::string& got, const std::string& want) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " (rerun with TARNWICK_CLEANUP_SEED=" << seed << "), input #" << i << ":\n["
                      << in << "]\n"
                      << which << ": [" << got << "]\nreference: [" << want << "]";
    };
    auto utf8 = [](const icu::UnicodeString& u) {
        std::string out;
        return u.toUTF8String(out);
    };
    for (int i = 0; i < 3000 && failures < 5; ++i) {
        std::string in = dictation.next();
        // Tone and scripture follow from the index and use no random draws, so they don't shift
        // the generated text. Every fourth input is casual and every seventh has scripture on;
        // both meet at multiples of 28.
        Cleaner::Context context = styled(i % 4 == 0 ? Tone::casual : Tone::natural, i % 7 == 0);
        icu::UnicodeString padded = pad(in), rules = testing::literalRules(padded);
        // Finishing the rules' output here gives what literalLocalClean would return, without
        // running the slow patterns a second time.
        std::string got = Cleaner::localClean(in, context), want = utf8(cleanup::finish(rules, context));
        if (got != want) report(i, in, "localClean", got, want);
        // Both linear forms, whichever localClean picked for this text.
        icu::UnicodeString viaEngine = cleanup::applyRulesIcu(padded);
        // Compared apart from localClean, so a failure names the form that differs.
        if (viaEngine != rules) report(i, in, "guarded patterns", utf8(viaEngine), utf8(rules));
        if (cleanup::fastRulesApply(padded)) {
            ++fast;
            icu::UnicodeString viaScan = cleanup::applyRulesFast(padded);
            if (viaScan != rules) report(i, in, "direct scans", utf8(viaScan), utf8(rules));
        }
    }
    // Without this floor the comparison of the direct scans could pass although hardly any input
    // had reached them.
    EXPECT_GT(fast, 500) << "the generator should mostly produce text the direct scans handle";
}

TEST(LocalClean, LongUnpunctuatedTextKeepsEveryWordButTheCommands) {
    // No sentence mark stands before the command, so it reaches back over all 5000 words and only
    // "tail" is left, then capitalised and closed with a period.
    std::string in;
    for (int i = 0; i < 5000; ++i) in += "word" + std::to_string(i) + " ";
    in += "scratch that tail";
    EXPECT_EQ(Cleaner::localClean(in, styled(Tone::natural)), "Tail.");
    // Removing the filler leaves long runs of white space on both sides, which must shrink to a
    // single space.
    std::string spaces(100000, ' ');
    EXPECT_EQ(Cleaner::localClean("a" + spaces + "um" + spaces + "b", styled(Tone::natural)), "A b.");
    std::string repeats;
    // All 20000 repeats form one match of the repeat rule and leave a single word; the casual tone
    // adds no period.
    for (int i = 0; i < 20000; ++i) repeats += "go ";
    EXPECT_EQ(Cleaner::localClean(repeats, styled(Tone::casual)), "Go");
}

TEST(LocalClean, InvalidUtf8IsCleanedNotRejected) {
    // The stray byte turns into U+FFFD, the replacement character, and the text around it is
    // cleaned as usual.
    EXPECT_EQ(Cleaner::localClean("ok \xFF then", styled(Tone::natural)), "Ok \uFFFD then.");
}

TEST(LocalClean, ConcurrentCallsAgree) {
    const std::string in = "um so I think we should, uh, go to the the store new line bullet apples";
    // Computed on this thread before the others start, as the result that each of their 800 calls
    // must give.
    const std::string want = Cleaner::localClean(in, styled(Tone::natural));
    std::vector<std::thread> threads;
    threads.reserve(4);
    // Each thread counts in its own element and the vector is never resized, so the counters need
    // no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (Cleaner::localClean(in, styled(Tone::natural)) != want) ++mismatches[t];
        });
    // The counts may be read only after every thread has been joined.
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The direct scans compare characters one folded character against one, and match the rules'
// ASCII words by ASCII case only; the characters they accept must fold that way.
TEST(LocalCleanReference, CharactersLeftToTheDirectScansFoldOneToOne) {
    // Goes through all code points above ASCII that foldsOneToOne accepts, so a change to that
    // function or to ICU's case data shows up here.
    int wrong = 0;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates aren't characters. U+00DF and U+1E9E are left out by name because both fold
        // to the two letters "ss" and could not pass the check below.
        if ((c >= 0xD800 && c <= 0xDFFF) || !cleanup::foldsOneToOne(c) || c == 0xDF || c == 0x1E9E) continue;
        icu::UnicodeString folded = icu::UnicodeString(c).foldCase();
        // The full folding must be a single character, equal to the simple folding, and must stay
        // outside ASCII. U+017F, for instance, folds to a plain "s": it could match a letter of a
        // command under the rules but not in a scan that compares ASCII case only.
        bool ok = folded.countChar32() == 1 && folded.char32At(0) >= 0x80 &&
                  folded.char32At(0) == u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // Prints the first four offenders but goes on counting the rest, so a broad change doesn't
        // flood the log.
        if (!ok && ++wrong < 5) ADD_FAILURE() << std::hex << "U+" << c;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tarnwick
