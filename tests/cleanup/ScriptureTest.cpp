#include "cleanup/Cleaner.h"
#include "fakes/ParamNames.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

class ScriptureCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptureCases, FormatsReferences) {
    EXPECT_EQ(Cleaner::formatScripture(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// Rows print as their input, in test lists and beside a failure, not as a dump of their bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input << '"'; }

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ScriptureCases,
    ::testing::Values(Case{"John 3 16", "John 3:16"}, Case{"John 3:16", "John 3:16"}, Case{"John 3, verse 16", "John 3:16"},
                      Case{"John chapter 3 verse 16", "John 3:16"},
                      Case{"first Corinthians 13 4 through 7",
                           "1 Corinthians 13:4\u2013"
                           "7"},
                      Case{"Second Peter 1 3", "2 Peter 1:3"}, Case{"1st John 4 8", "1 John 4:8"},
                      Case{"3rd John 1 4", "3 John 1:4"},
                      Case{"Romans 8 28 to 30",
                           "Romans 8:28\u2013"
                           "30"},
                      Case{"John 3 16 thru 18",
                           "John 3:16\u2013"
                           "18"},
                      Case{"John 3 16 To 18", "John 3:16 To 18"}, Case{"Psalm 23", "Psalm 23"},
                      Case{"Genesis 1-3", "Genesis 1-3"}, Case{"Psalm chapter 23", "Psalm 23"},
                      Case{"Genesis chapter 1 through 3",
                           "Genesis 1\u2013"
                           "3"},
                      Case{"Psalms 23 1", "Psalms 23:1"}, Case{"Jude 1 3", "Jude 1:3"}, Case{"john 3 16", "john 3 16"},
                      Case{"John 3 1600", "John 3 1600"},
                      Case{"read John 3 16 and Romans 8 28 today", "read John 3:16 and Romans 8:28 today"},
                      // Beyond the examples: digit ordinals, ordinals in capitals, the en dash, "verses",
                      // books of several words, a reference that ends the text with a period, no reference.
                      Case{"2 Kings 5 14", "2 Kings 5:14"}, Case{"FIRST John 1 9", "1 John 1:9"},
                      Case{"Mark 4 35\u2013"
                           "41",
                           "Mark 4:35\u2013"
                           "41"},
                      Case{"Luke 2 verses 1 - 7",
                           "Luke 2:1\u2013"
                           "7"},
                      Case{"Song of Songs 2 4", "Song of Songs 2:4"}, Case{"see Acts 2 38.", "see Acts 2:38."},
                      Case{"nothing to see here", "nothing to see here"}, Case{"", ""}),
    // Rows may differ in punctuation only ("John 3 16", "John 3:16"): the row number keeps them apart.
    [](const auto& info) { return testing::nameFromText(info.param.input) + "_" + std::to_string(info.index); });

TEST(Scripture, InsideTheOnDeviceCleanup) {
    Cleaner::Context context;
    context.scripture = true;
    EXPECT_EQ(Cleaner::localClean("first Corinthians 13 4 through 7", context),
              "1 Corinthians 13:4\u2013"
              "7.");
    context.scripture = false;
    EXPECT_EQ(Cleaner::localClean("first Corinthians 13 4 through 7", context), "First Corinthians 13 4 through 7.");
}

}  // namespace
}  // namespace tarnwick
