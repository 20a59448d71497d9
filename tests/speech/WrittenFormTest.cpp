#include "speech/WrittenForm.h"

#include "cleanup/Cleaner.h"

#include <gtest/gtest.h>

using tarnwick::speech::writtenForm;

TEST(WrittenForm, SpokenWordsToWrittenText) {
    struct Case {
        const char* spoken;
        const char* written;
    };
    const Case cases[] = {
        // The pronoun and its contractions; words that merely start with an i stay as they are.
        {"yes i think so and i'm sure", "yes I think so and I'm sure"},
        {"i'll go if i've time i'd say", "I'll go if I've time I'd say"},
        {"it is in india", "it is in india"},
        // Numbers: runs of them and anything from ten up as digits; a lone small one stays a word.
        {"john three sixteen", "John 3 16"},
        // A book is a name only before a chapter and a verse.
        {"read romans eight twenty eight", "read Romans 8 28"},
        {"mark my words", "mark my words"},
        {"the numbers twelve", "the numbers 12"},
        {"twenty five people", "25 people"},
        {"one of them had two dogs", "one of them had two dogs"},
        {"call me at one two three", "call me at 1 2 3"},
        {"ten", "10"},
        {"one hundred and five", "105"},
        {"bread and two eggs", "bread and two eggs"},
        {"three hundred forty two", "342"},
        {"two thousand twenty six", "2026"},
        {"four thousand three hundred", "4300"},
        {"a hundred times", "a hundred times"},
        {"ninety nine", "99"},
        {"twenty twenty", "20 20"},
        // Spoken marks join the word they belong to.
        {"hello comma world period", "hello, world."},
        {"dear sir colon", "dear sir:"},
        {"apples semicolon pears semi colon plums", "apples; pears; plums"},
        {"he said open quote stop close quote", "he said \"stop\""},
        {"see open paren below close paren", "see (below)"},
        {"really question mark wow exclamation point", "really? wow!"},
        {"period", "."},
        // …unless the words around them show the word is meant.
        {"a period of time", "a period of time"},
        {"the period", "the period"},
        {"it was a long period", "it was a long period"},
        {"put the comma here", "put the comma here"},
        {"the colon is part of the gut", "the colon is part of the gut"},
        {"that is it period", "that is it."},
        // Nothing in, nothing out; stray white space goes.
        {"", ""},
        {"  hello   world ", "hello world"},
    };
    for (const auto& c : cases) EXPECT_EQ(writtenForm(c.spoken), c.written) << c.spoken;
}

TEST(WrittenForm, GivesTheCleanupWhatItsRulesNeed) {
    // Spelled as the model spells it, "scratch that" found no sentence end and took everything,
    // and references never formatted; written out, both work.
    struct Case {
        const char* spoken;
        const char* cleaned;
    };
    const Case cases[] = {
        {"i agree period we go now scratch that", "I agree."},
        {"read john three sixteen", "Read John 3:16."},
        {"is it ready question mark", "Is it ready?"},
    };
    tarnwick::Cleaner::Context context;
    context.scripture = true;
    for (const auto& c : cases)
        EXPECT_EQ(tarnwick::Cleaner::localClean(writtenForm(c.spoken), context), c.cleaned) << c.spoken;
}
