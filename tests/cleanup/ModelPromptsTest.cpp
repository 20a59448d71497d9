// What the user's own model is told, how its answers are tidied, and how its address is read.
#include "cleanup/ModelPrompts.h"
#include "cleanup/ModelSettings.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::testing {
namespace {

TEST(ModelReply, TidyTakesOffOnlyWhatWrapsTheWholeAnswer) {
    struct Case {
        const char* what;
        std::string answer;
        std::string input;
        std::optional<std::string> tidied;
    } cases[] = {
        {"plain", "Hello there.", "hello there", "Hello there."},
        {"white space around", "\n  Hello there.  \n\n", "hello there", "Hello there."},
        {"inner line breaks kept", "Dear Sam,\n\nSee you soon.", "", "Dear Sam,\n\nSee you soon."},
        {"straight quotes", "\"Hello there.\"", "hello there", "Hello there."},
        {"curly quotes", "\u201CHello there.\u201D", "hello there", "Hello there."},
        {"guillemets", "\u00ABBonjour.\u00BB", "bonjour", "Bonjour."},
        {"quotes inside are not a wrapper", "\"Yes,\" she said, \"now.\"", "", "\"Yes,\" she said, \"now.\""},
        {"the user quoted it", "\"To be or not to be.\"", "\"to be or not to be\"", "\"To be or not to be.\""},
        {"quote at one end only", "\"Hello there.", "", "\"Hello there."},
        {"code fence", "```\nls -la\n```", "ls dash la", "ls -la"},
        {"code fence with language", "```text\nHello there.\n```", "", "Hello there."},
        {"two fenced blocks stay", "```\na\n```\nand\n```\nb\n```", "", "```\na\n```\nand\n```\nb\n```"},
        {"fence inside the text stays", "Run this:\n```\nmake\n```\nthen go.", "", "Run this:\n```\nmake\n```\nthen go."},
        {"fence the user asked for", "```\nmake\n```", "```\nmake\n```", "```\nmake\n```"},
        {"here is line", "Here is the cleaned-up text:\nHello there.", "hello there", "Hello there."},
        {"here's line", "Here's the polished version:\n\nHello there.", "", "Hello there."},
        {"sure line", "Sure! Here you go:\nHello there.", "", "Hello there."},
        {"preamble then quotes", "Here is the text:\n\"Hello there.\"", "", "Hello there."},
        {"preamble then fence", "Here is the text:\n```\nHello there.\n```", "", "Hello there."},
        {"here is said by the user", "Here is the plan:\n- milk\n- eggs", "here is the plan colon bullet milk",
         "Here is the plan:\n- milk\n- eggs"},
        {"here is without a colon", "Here is the thing.\nIt works.", "", "Here is the thing.\nIt works."},
        {"here is as the whole answer", "Here is my address:", "", "Here is my address:"},
        {"reasoning block", "<think>The user wants…</think>\n\nHello there.", "", "Hello there."},
        {"unfinished reasoning", "<think>The user wants", "", std::nullopt},
        {"empty", "", "hello", std::nullopt},
        {"only white space", " \n\t ", "hello", std::nullopt},
        {"only quotes", "\"\"", "hello", "\"\""},
        {"only a preamble and an empty fence", "Here is the text:\n```\n```", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(prompts::tidy(c.answer, c.input), c.tidied);
    }
}

TEST(ModelReply, AnAnswerMuchLongerThanTheTextIsNoPolishOfIt) {
    std::string input(100, 'a');
    EXPECT_FALSE(prompts::oversized(std::string(400, 'a'), input));
    EXPECT_FALSE(prompts::oversized(std::string(600, 'a'), input));
    EXPECT_TRUE(prompts::oversized(std::string(601, 'a'), input));
    // Short inputs may still grow a little ("hi" becomes "Hi!").
    EXPECT_FALSE(prompts::oversized("Hi there, friend!", "hi"));
}

TEST(ModelPrompt, EachStyleGetsItsOwnRulesAndTheCommonOnes) {
    Cleaner::Context context{"Mail", Tone::natural, {"Tarnwick", "Habakkuk"}, {}, true};
    std::set<std::string> seen;
    for (Tone tone : allTones) {
        SCOPED_TRACE(std::string(rawValue(tone)));
        context.tone = tone;
        auto messages = prompts::polish("thanks \u27E6Best, Sam\u27E7", context);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].role, "system");
        EXPECT_EQ(messages[1].role, "user");
        EXPECT_EQ(messages[1].content, "thanks \u27E6Best, Sam\u27E7");  // the text, markers and all
        const std::string& system = messages[0].content;
        EXPECT_NE(system.find(prompts::styleRules(tone)), std::string::npos);
        for (const char* rule : {"\u27E6", "\u27E7", "no preamble", "no quotes", "no markdown", "Tarnwick, Habakkuk",
                                 "John 3:16", "pasted into Mail", "Keep the user's words, meaning"})
            EXPECT_NE(system.find(rule), std::string::npos) << rule;
        seen.insert(std::string(prompts::styleRules(tone)));
    }
    EXPECT_EQ(seen.size(), allTones.size());
    EXPECT_NE(prompts::styleRules(Tone::literal).find("Do not capitalise"), std::string::npos);
}

TEST(ModelPrompt, LeavesOutWhatTheContextDoesNotHave) {
    auto system = prompts::polish("hello", Cleaner::Context{"", Tone::casual, {}, {}, false})[0].content;
    EXPECT_EQ(system.find("Spell these"), std::string::npos);
    EXPECT_EQ(system.find("John 3:16"), std::string::npos);
    EXPECT_EQ(system.find("pasted into"), std::string::npos);
}

TEST(ModelPrompt, TheEditCarriesTheInstructionAndTheSelectionOrAsksForNewText) {
    auto withSelection = prompts::edit("make it formal", std::string("hey sam"), "Mail");
    ASSERT_EQ(withSelection.size(), 2u);
    EXPECT_NE(withSelection[0].content.find("The text is in Mail."), std::string::npos);
    EXPECT_EQ(withSelection[1].content, "Instruction: make it formal\n\nSelected text:\nhey sam");
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto fresh = prompts::edit("write a thank-you note", none, "");
        EXPECT_EQ(fresh[1].content,
                  "Instruction: write a thank-you note\n\nNothing is selected: write the text the instruction asks for.");
        EXPECT_EQ(fresh[0].content.find("The text is in"), std::string::npos);
    }
}

TEST(ModelAddress, IsNormalizedOrRefused) {
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    } cases[] = {
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
        {"  http://127.0.0.1:8080/v1/  ", "http://127.0.0.1:8080/v1"},
        {"127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
        {"HTTPS://api.example.com/v1", "https://api.example.com/v1"},
        {"http://localhost:1234/v1/chat/completions", "http://localhost:1234/v1"},
        {"http://localhost:1234/v1/models", "http://localhost:1234/v1"},
        {"http://[::1]:8000/v1", "http://[::1]:8000/v1"},
        {"", std::nullopt},
        {"ftp://127.0.0.1/v1", std::nullopt},
        {"http://user:pass@127.0.0.1/v1", std::nullopt},
        {"http://127.0.0.1/v1?x=1", std::nullopt},
        {"http://127.0.0.1:99999/v1", std::nullopt},
        {"http://exa mple.com/v1", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ModelEndpoint::normalizedUrl(c.typed), c.stored);
    }
}

TEST(ModelAddress, OnlyLoopbackAddressesAreOnThisMachine) {
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"http://127.0.0.1:11434/v1", true},
        {"http://127.1.2.3/v1", true},
        {"http://localhost:8080/v1", true},
        {"http://LOCALHOST/v1", true},
        {"http://[::1]:8000/v1", true},
        {"http://128.0.0.1/v1", false},
        {"http://10.0.0.5:11434/v1", false},
        {"http://127.0.0.1.example.com/v1", false},
        {"http://localhost.example.com/v1", false},
        {"http://127.0.0/v1", false},
        {"http://127.0.0.256/v1", false},
        {"https://api.example.com/v1", false},
        {"http://[::2]/v1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ((ModelEndpoint{c.url, "m"}.onThisMachine()), c.local);
    }
}

TEST(ModelAddress, ShortNamesFitTheFloatingControl) {
    struct Case {
        const char* model;
        const char* shown;
    } cases[] = {
        {"llama3.2", "llama3.2"},
        {"llama3.2:latest", "llama3.2"},
        {"qwen2.5:7b-instruct", "qwen2.5:7b-instruct"},
        {"meta-llama/Llama-3.2-3B-Instruct", "Llama-3.2-3B-Instruct"},
        {"/models/phi-3-mini-q4.gguf", "phi-3-mini-q4"},
        {"a-very-long-model-name-that-goes-on-and-on", "a-very-long-model-name-t\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ((ModelEndpoint{"http://127.0.0.1/v1", c.model}.shortName()), c.shown);
}

}  // namespace
}  // namespace tarnwick::testing
