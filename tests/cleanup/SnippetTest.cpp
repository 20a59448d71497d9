#include "cleanup/Cleaner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

const std::string open = "\u27E6";
const std::string close = "\u27E7";

struct Case {
    std::string name;
    std::vector<Snippet> snippets;
    std::string input;
    std::string expected;
};

class SnippetCases : public ::testing::TestWithParam<Case> {};

TEST_P(SnippetCases, Expands) {
    EXPECT_EQ(Cleaner::expandSnippets(GetParam().input, GetParam().snippets), GetParam().expected);
}

Snippet snip(std::string trigger, std::string text) { return Snippet{"", std::move(trigger), std::move(text)}; }

// Rows print as their names, in test lists and beside a failure, not as a dump of their bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SnippetCases,
    ::testing::Values(
        Case{"CaseAndPeriod",
             {snip("my address", "12 Elm Street")},
             "send it to My Address.",
             "send it to " + open + "12 Elm Street" + close},
        Case{"EveryOccurrence",
             {snip("sig", "Sam")},
             "sig and sig, sigh",
             open + "Sam" + close + " and " + open + "Sam" + close + " sigh"},
        Case{"PartOfAWord", {snip("sig", "Sam")}, "a sigh", "a sigh"}, Case{"EmptyTrigger", {snip("", "x")}, "a b", "a b"},
        Case{"SpacesTrigger", {snip("  \t ", "x")}, "a  \t b", "a  \t b"},
        Case{"OuterSpacesIgnored", {snip("  my sig\t", "Sam")}, "my sig", open + "Sam" + close},
        Case{"InnerSpacingExact", {snip("my  sig", "Sam")}, "my sig", "my sig"},
        Case{"LeadingSymbolAfterSpace", {snip("#sig", "Sam")}, "send #sig", "send #sig"},
        Case{"LeadingSymbolAtStart", {snip("#sig", "Sam")}, "#sig", "#sig"},
        Case{"LeadingSymbolAfterWord", {snip("#sig", "Sam")}, "x#sig", "x" + open + "Sam" + close},
        Case{"TrailingSymbol", {snip("sig#", "Sam")}, "sig# x sig#y", "sig# x " + open + "Sam" + close + "y"},
        Case{"TemplateCharactersLiteral", {snip("price", "$1 \\n \\ $")}, "price", open + "$1 \\n \\ $" + close},
        Case{"MetacharactersLiteral",
             {snip("a+b", "plus"), snip("a.b", "dot")},
             "a+b aab axb a.b",
             open + "plus" + close + " aab axb " + open + "dot" + close},
        Case{"MoreMetacharacters", {snip("x(1)|[y]{2}^$\\_z", "ok")}, "x(1)|[y]{2}^$\\_z", open + "ok" + close},
        Case{"LaterSnippetInsideEarlier",
             {snip("sign off", "cheers, my name"), snip("my name", "Sam")},
             "sign off",
             open + "cheers, " + open + "Sam" + close + close},
        Case{"EarlierNotInsideLater",
             {snip("my name", "Sam"), snip("sign off", "cheers, my name")},
             "sign off",
             open + "cheers, my name" + close},
        Case{"EmptyText", {snip("um yes", "")}, "well um yes!", "well " + open + close},
        Case{"OnlyOnePunctuationMark", {snip("sig", "Sam")}, "sig?!", open + "Sam" + close + "!"},
        Case{"NoSnippets", {}, "a b", "a b"}),
    [](const auto& info) { return info.param.name; });

TEST(Snippets, MarkersVanishInTheOnDeviceCleanup) {
    Cleaner::Context context;
    std::string expanded = Cleaner::expandSnippets("sign off", {snip("sign off", "best regards, sam")});
    EXPECT_EQ(Cleaner::localClean(expanded, context), "best regards, sam");
}

// A million markers: removing them one at a time, each moving the rest of the text, never
// finished; one pass takes a blink.
TEST(Snippets, MarkersVanishInOnePassHoweverManyThereAre) {
    std::string markers;
    for (int i = 0; i < (1 << 20); ++i) markers += "\u27E6\u27E7";
    EXPECT_EQ(Cleaner::localClean("hello" + markers + " world", Cleaner::Context{}), "Hello world.");
    EXPECT_EQ(withoutSnippetMarkers("a" + markers + "b\u27E6c\u27E7\u27E6"), "abc");
}

TEST(Snippets, WithoutMarkersKeepsEverythingElse) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {"\u27E6\u27E7", ""},
        {"caf\u00E9 \u27E6\u00E9lan\u27E7.", "caf\u00E9 \u00E9lan."},
        // Other characters of the same block are not markers.
        {"\u27E8x\u27E9 \u27E5", "\u27E8x\u27E9 \u27E5"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutSnippetMarkers(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnwick
