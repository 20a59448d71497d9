// The command-line contract of clean, scripture and expand, run as the real program.
#include "fakes/Program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Outcome = tarnwick::testing::ProgramRun;

// The program sits beside this test program; TARNWICK_BIN_DIR says where when it is set.
std::string programPath() {
    // The environment variable wins over the path built in at compile time, and the folder of the
    // running executable is the last resort.
    if (const char* dir = std::getenv("TARNWICK_BIN_DIR")) return std::string(dir) + "/tarnwick-cli";
#ifdef TARNWICK_BIN_DIR
    return TARNWICK_BIN_DIR "/tarnwick-cli";
#endif
    // With the error code overload a failed read of the link doesn't throw; the current directory
    // is used instead.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()).string() + "/tarnwick-cli";
}

// Text reaches the program either in args or as standard input, which is empty unless a test
// passes some.
Outcome cli(const std::vector<std::string>& args, const std::string& input = "") {
    // A program that exits without reading its input must not take the test down with it.
    signal(SIGPIPE, SIG_IGN);
    return tarnwick::testing::runProgram(programPath(), args, input);
}

TEST(CleanCli, CleansArgumentsOrStandardInput) {
    EXPECT_EQ(cli({"clean", "um so I think we should, uh, go to the the store"}).out,
              "So I think we should go to the store.\n");
    // Separate text arguments are joined with single spaces before cleaning.
    EXPECT_EQ(cli({"clean", "see", "you", "soon"}).out, "See you soon.\n");
    // With no text argument the program reads standard input. The line feed that ends the input
    // isn't doubled in the output.
    EXPECT_EQ(cli({"clean", "--tone", "casual"}, "see you soon\n").out, "See you soon\n");
    // Empty input still prints the closing line feed.
    EXPECT_EQ(cli({"clean"}, "").out, "\n");
    Outcome r = cli({"clean", "--tone=polished", "--scripture", "first Corinthians 13 4 through 7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "1 Corinthians 13:4\u2013"
              "7.\n");
    // The later of two opposing options wins, so the reference stays as spoken.
    EXPECT_EQ(cli({"clean", "--scripture", "--no-scripture", "John 3 16"}).out, "John 3 16.\n");
}

TEST(CleanCli, ExpandsSnippetsInOrderBeforeCleaning) {
    // A snippet splits at its first equals sign: the trigger is "my address" and the expansion "12
    // Elm St = rear". Expansions are kept as written, so "best, sam" gets neither a capital nor a
    // closing period.
    Outcome r =
        cli({"clean", "--snippet", "my address=12 Elm St = rear", "--snippet=sig=best, sam", "send it to my address. sig"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Send it to 12 Elm St = rear best, sam\n");
    // The dollar sign and the backslash must come out literally, not as replacement syntax. Unlike
    // clean, expand leaves the bracket marks around the inserted text.
    EXPECT_EQ(cli({"expand", "--snippet", "sig=$1 \\", "sig"}).out, "\u27E6$1 \\\u27E7\n");
    EXPECT_EQ(cli({"expand"}, "no snippets").out, "no snippets\n");
}

TEST(CleanCli, ScriptureOnly) {
    // Only the references change here: no capital and no closing period are added.
    EXPECT_EQ(cli({"scripture", "read John 3 16 and Romans 8 28 today"}).out, "read John 3:16 and Romans 8:28 today\n");
    EXPECT_EQ(cli({"scripture"}, "Psalm chapter 23").out, "Psalm 23\n");
}

TEST(CleanCli, BadArgumentsExitTwoWithUsage) {
    // Covers bad and missing option values, unknown options before and after the text, options
    // that belong to another command, and snippet triggers that are empty or only white space.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"clean", "--tone", "loud", "x"},
                                               {"clean", "--tone"},
                                               {"clean", "--snippet", "no-equals", "x"},
                                               {"clean", "--polite", "x"},
                                               {"scripture", "--tone", "casual", "x"},
                                               {"expand", "--scripture", "x"},
                                               {"clean", "x", "--polite"},
                                               {"expand", "--snippet", "=x", "a"},
                                               {"clean", "--snippet", " \t=x", "a"}}) {
        Outcome r = cli(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
        // The usage text must name the command that was called, and nothing may reach standard
        // output.
        EXPECT_NE(r.err.find("usage: tarnwick-cli " + args[0]), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(CleanCli, InvalidUtf8ExitsOne) {
    // The bytes are one that UTF-8 never uses, a lead byte with nothing after it, and a three-byte
    // sequence cut short inside a snippet's expansion. Bad text exits with 1, bad usage with 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"clean", "ok \xFF"}, {"scripture", "\xC3"}, {"expand", "--snippet", "a=\xE2\x82", "a"}}) {
        Outcome r = cli(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // These three bytes would encode U+D800, a surrogate, which UTF-8 forbids.
    EXPECT_EQ(cli({"clean"}, "bad \xED\xA0\x80 surrogate").status, 1);
}

TEST(CleanCli, OptionsMayFollowTheText) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"clean", "John 3 16", "--scripture"}, "John 3:16.\n"},
        {{"clean", "see", "--tone", "casual", "you"}, "See you\n"},
        {{"expand", "sig", "--snippet", "sig=Sam"}, "\u27E6Sam\u27E7\n"},
        // After "--" everything is text.
        {{"expand", "--", "sig", "--snippet"}, "sig --snippet\n"},
    };
    for (const auto& c : cases) {
        Outcome r = cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
}

TEST(CleanCli, NulCharactersAreRefusedNotPassedOn) {
    for (const char* command : {"clean", "scripture", "expand"}) {
        // The length is given because a string built from the bare literal would end at the NUL: 5
        // + 1 + 5 = 11 characters.
        Outcome r = cli({command}, std::string("hello\0world", 11));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("NUL"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
