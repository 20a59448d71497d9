/*
 * Checks the pieces of speech recognition that need no audio: joining text, keeping a library's
 * last error, locale tags, finding and recommending models, phoneme conversion and stored
 * calibration. The pure functions run over tables of cases, with the input or the case's name
 * printed when one fails. The tests that touch the disk create a TempHome first and work on real
 * files: installModel lays out the directories that findModel then searches, and the calibration
 * tests overwrite the store's own file with damaged text between loads and saves.
 */
#include "fakes/Fakes.h"
#include "platform/Files.h"
#include "speech/Calibration.h"
#include "speech/LibraryLog.h"
#include "speech/LiveTranscriber.h"
#include "speech/ModelCatalogue.h"
#include "speech/Phonemes.h"
#include "speech/SpeechModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace tarnwick::speech {
namespace {

namespace fs = std::filesystem;

TEST(SpeechText, JoinAndTrim) {
    struct Case {
        const char* before;
        const char* after;
        const char* joined;
    };
    // A space goes in only where neither side has white space at the joint and the second part
    // doesn't open with a mark such as a comma, full stop or question mark. An opening bracket
    // does get one: "a" and "(b)" give "a (b)". An empty side adds nothing, so the first segment
    // gets no space in front.
    const Case cases[] = {
        {"", "", ""},       {"", "a", "a"},     {"a", "", "a"},        {"a b", "c", "a b c"},
        {"a ", "b", "a b"}, {"a", " b", "a b"}, {"a\n", "b", "a\nb"},  {"a", ", b", "a, b"},
        {"a", ".", "a."},   {"a", "?", "a?"},   {"a", "(b)", "a (b)"},
    };
    for (const auto& c : cases) EXPECT_EQ(joinSegments(c.before, c.after), c.joined) << c.before << "|" << c.after;
    EXPECT_EQ(trimmed(" \t\n hello world \r\n"), "hello world");
    EXPECT_EQ(trimmed(" \n "), "");
}

TEST(SpeechLibraryLog, KeepsTheLastErrorLineUntilTaken) {
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        const char* taken;
    };
    // Only the end of a line is trimmed, and a line with nothing left after that does not replace
    // the error before it. Otherwise the bare line breaks after "bad magic" would wipe out the
    // message.
    const Case cases[] = {
        {"nothing logged", {}, ""},
        {"line break and spaces at the end dropped", {"failed to open model \n"}, "failed to open model"},
        {"the last of several", {"first", "second"}, "second"},
        {"a blank line keeps the one before", {"bad magic", " \n", ""}, "bad magic"},
        {"white space inside and in front kept", {"  line 3:\tbad header\r\n"}, "  line 3:\tbad header"},
    };
    for (const auto& c : cases) {
        LibraryLog log;
        for (const char* line : c.lines) log.record(line);
        EXPECT_EQ(log.take(), c.taken) << c.name;
        // Taking empties the log, so an old error can't be reported again for a later failure.
        EXPECT_EQ(log.take(), "") << c.name << ": taken once";
    }
}

TEST(SpeechModel, LocaleTags) {
    struct Case {
        const char* posix;
        std::optional<std::string> tag;
    };
    // The encoding and the modifier are dropped, the underscore becomes a hyphen and the region is
    // put in capitals: "de_DE.UTF-8@euro" gives "de-DE". Names without a language, and text shaped
    // like a path, give no tag.
    const Case cases[] = {
        {"en_US.UTF-8", "en-US"},
        {"de_DE.UTF-8@euro", "de-DE"},
        {"fr", "fr"},
        {"pt_br", "pt-BR"},
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"", std::nullopt},
        {"../../etc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(localeTag(c.posix), c.tag) << c.posix;
}

// Lays out what findModel needs for one language: the acoustic model in a directory named by the
// tag twice over, with the language model and the dictionary one level up. A single "x" in each
// file is enough, as the lookup succeeds without valid contents.
void installModel(const fs::path& root, const std::string& tag) {
    fs::create_directories(root / tag / tag);
    std::ofstream(root / tag / tag / "mdef") << "x";
    std::ofstream(root / tag / (tag + ".lm.bin")) << "x";
    std::ofstream(root / tag / ("cmudict-" + tag + ".dict")) << "x";
}

TEST(SpeechModel, PicksTheUsersLanguageWhenInstalledElseEnglish) {
    ::tarnwick::testing::TempHome home;
    const fs::path root = home.root() / "model";
    installModel(root, "en-us");
    installModel(root, "de-de");
    struct Case {
        std::optional<std::string> user;
        std::string locale;
    };
    // A user's "de-DE" finds the directory "de-de", and the result carries the tag with its region
    // in capitals. "en-GB" has no directory here, so it gets en-US just as French does.
    const Case cases[] = {{"de-DE", "de-DE"}, {"fr-FR", "en-US"}, {std::nullopt, "en-US"}, {"en-GB", "en-US"}};
    for (const auto& c : cases) {
        auto m = findModel(root, c.user);
        ASSERT_TRUE(m) << c.user.value_or("none");
        EXPECT_EQ(m.value().locale, c.locale);
    }
    auto de = findModel(root, "de-DE").value();
    EXPECT_EQ(de.languageModel, root / "de-de" / "de-de.lm.bin");
}

TEST(SpeechModel, MissingModelNamesThePackage) {
    ::tarnwick::testing::TempHome home;
    auto none = findModel(home.root() / "nothing", "en-US");
    ASSERT_FALSE(none);
    EXPECT_EQ("Speech model: " + none.error().description(),
              "Speech model: not installed. Install the package pocketsphinx-en-us.");

    installModel(home.root(), "en-us");
    // With one of the three files gone the model counts as not installed, and the error must name
    // both the file and the package that brings it.
    fs::remove(home.root() / "en-us" / "en-us.lm.bin");
    auto partial = findModel(home.root(), std::nullopt);
    ASSERT_FALSE(partial);
    EXPECT_NE(partial.error().description().find("en-us.lm.bin is missing"), std::string::npos);
    EXPECT_NE(partial.error().description().find("pocketsphinx-en-us"), std::string::npos);
}

TEST(SpeechModel, RecommendedWhisperModelFitsTheLanguageAndTheComputer) {
    // The 64-bit type matters in the table: 8 * GB is 8,589,934,592, more than 32 bits hold.
    constexpr int64_t GB = 1024LL * 1024 * 1024;
    struct Case {
        const char* what;
        const char* language;
        unsigned cores;
        int64_t memory;
        const char* model;
        const char* reason;
    };
    // Zero memory means unknown and does not count as too little. One core or 2 GB moves English
    // down to tiny.en, but German stays on base even with one core, because tiny.en knows only
    // English.
    const Case cases[] = {
        {"English, two cores", "en", 2, 8 * GB, "base.en", "Chosen for this computer's 2 cores: accurate, and it keeps up"},
        {"English, memory unknown", "en", 4, 0, "base.en", "4 cores"},
        {"no language", "", 8, 16 * GB, "base.en", "8 cores"},
        {"English, one core", "en", 1, 8 * GB, "tiny.en", "Chosen for this computer's one core: base.en would fall behind"},
        {"English, 2 GB", "en", 4, 2 * GB, "tiny.en", "Chosen for this computer's 2 GB of memory"},
        {"English, one core and 2 GB", "en", 1, 2 * GB, "tiny.en", "one core and 2 GB of memory"},
        {"German", "de", 4, 8 * GB, "base", "It knows your language and keeps up"},
        {"German, one core", "de", 1, 8 * GB, "base", "tiny.en knows only English), though with one core"},
    };
    for (const auto& c : cases) {
        const ModelAdvice advice = recommendedWhisperModel(c.language, c.cores, c.memory);
        ASSERT_NE(advice.model, nullptr) << c.what;
        EXPECT_EQ(advice.model->name, c.model) << c.what;
        // The table holds only the telling part of each reason, so the search is for a substring.
        EXPECT_NE(advice.reason.find(c.reason), std::string::npos) << c.what << ": " << advice.reason;
    }
    // This computer's advice is one of those.
    const ModelAdvice here = recommendedWhisperModel();
    ASSERT_NE(here.model, nullptr);
    EXPECT_FALSE(here.reason.empty());
}

TEST(SpeechPhonemes, EspeakIpaToModelPhones) {
    struct Case {
        const char* ipa;
        std::optional<std::string> phones;
    };
    const Case cases[] = {
        {"t\u02C8\u0251\u02D0\u0279nw\u026Ak", "T AA R N W IH K"},                // tarnwick
        {"t\u0283\u02C8\u025C\u02D0t\u0283", "CH ER CH"},                         // church
        {"d\u0292\u02C8\u028Cd\u0292", "JH AH JH"},                               // judge
        {"h\u0259l\u02C8o\u028A", "HH AH L OW"},                                  // hello
        {"\u03B8\u02C8\u026A\u014B", "TH IH NG"},                                 // thing
        {"b\u02C8\u0254\u026A", "B OY"},                                          // boy
        {"\u02C8\u025Bnd\u0292\u026An \u02CC\u025Bks\n", "EH N JH IH N EH K S"},  // two words
        {"", std::nullopt},
        {"\u02C8", std::nullopt},
        {"k\u2603", std::nullopt},  // a symbol without a phone
    };
    for (const auto& c : cases) EXPECT_EQ(ipaToPhones(c.ipa), c.phones) << c.ipa;
}

TEST(SpeechCalibration, KeptPerDeviceAndSurvivesCorruption) {
    ::tarnwick::testing::TempHome home;
    CalibrationStore store;
    EXPECT_EQ(store.file(), files::dataDir() / "calibration.json");
    EXPECT_FALSE(store.load("mic"));
    store.save("mic", {1.5f, -2.0f});
    // The quotes in the name must survive being written to JSON and read back as a key.
    store.save("usb \"headset\"", {3.0f});
    store.save("", {9.0f});            // no device name: nothing kept
    store.save("other", {NAN, 1.0f});  // never store garbage
    // Exact comparison works here because 1.5 and -2 have exact binary values.
    EXPECT_EQ(store.load("mic"), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(store.load("usb \"headset\""), (std::vector<float>{3.0f}));
    // One NaN refuses the whole set, including the valid 1.0 beside it.
    EXPECT_FALSE(store.load("other"));

    files::writeAtomically(store.file(), "{not json");
    EXPECT_FALSE(store.load("mic"));
    // A damaged file must not block saving: the new values are stored, and the old contents stay
    // beside them under another name.
    store.save("mic", {4.0f});
    EXPECT_EQ(store.load("mic"), (std::vector<float>{4.0f}));
    // Counts the names that begin with the prefix; rfind from position 0 can match only at the
    // start. Exactly one is expected, so the load and the save together set the file aside once.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(store.file().parent_path()))
        aside += e.path().filename().string().rfind("calibration.json.corrupt-", 0) == 0;
    EXPECT_EQ(aside, 1);
}

TEST(SpeechCalibration, AFileNestedDeepIsSetAsideLikeAnyDamagedOne) {
    ::tarnwick::testing::TempHome home;
    CalibrationStore store;
    // The brackets balance, so depth alone makes this file unusable. A parser that calls itself
    // for each level could run out of stack at 100,000 levels, which would end the program instead
    // of failing the load.
    const size_t depth = 100'000;
    files::writeAtomically(store.file(), R"({"devices":{"mic":)" + std::string(depth, '[') + std::string(depth, ']') + "}}");
    EXPECT_FALSE(store.load("mic"));
    store.save("mic", {2.5f});
    EXPECT_EQ(store.load("mic"), (std::vector<float>{2.5f}));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(store.file().parent_path()))
        aside += e.path().filename().string().rfind("calibration.json.corrupt-", 0) == 0;
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace tarnwick::speech
