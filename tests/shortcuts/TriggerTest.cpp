#include "shortcuts/Hotkeys.h"
#include "shortcuts/Trigger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

struct EventCase {
    const char* what;
    KeyEvent event;
    std::optional<Trigger> expected;
    const char* label;
};

TEST(Trigger, FromKeyEvent) {
    using namespace eventFlags;
    const EventCase cases[] = {
        {"option-shift-D", {2, option | shift, "d"}, Trigger{2, 0x0A00, "D", {}}, "Alt+Shift+D"},
        {"shift-D alone", {2, shift, "d"}, std::nullopt, ""},
        {"D alone", {2, 0, "d"}, std::nullopt, ""},
        {"F5 alone", {96, 0, ""}, Trigger{96, 0, "F5", {}}, "F5"},
        {"F19 with shift", {80, shift, ""}, Trigger{80, 0x0200, "F19", {}}, "Shift+F19"},
        {"control-space", {49, control, " "}, Trigger{49, 0x1000, "Space", {}}, "Ctrl+Space"},
        {"command-left", {123, command, ""}, Trigger{123, 0x0100, "←", {}}, "Super+Left"},
        {"all four on a letter", {0, control | option | shift | command, "a"}, Trigger{0, 0x1B00, "A", {}},
         "Ctrl+Alt+Shift+Super+A"},
        {"full upper-case mapping", {1, option, "\u00DF"}, Trigger{1, 0x0800, "SS", {}}, "Alt+SS"},
        {"no characters", {200, control, ""}, Trigger{200, 0x1000, "Key 200", {}}, "Ctrl+Key 200"},
        {"fn flag alone does not count", {2, function, "d"}, std::nullopt, ""},
        {"return needs a modifier", {36, 0, "\r"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = Trigger::fromEvent(c.event);
        EXPECT_EQ(t, c.expected);
        if (t) {
            EXPECT_EQ(t->label(), c.label);
        }
    }
}

TEST(Trigger, KeyNamesAsLinuxKeyboardsPrintThem) {
    struct Case {
        Trigger trigger;
        const char* label;
    };
    const Case cases[] = {
        {{123, mods::command, "\u2190", {}}, "Super+Left"},
        {{124, mods::option, "\u2192", {}}, "Alt+Right"},
        {{126, mods::control, "\u2191", {}}, "Ctrl+Up"},
        {{125, mods::shift | mods::control, "\u2193", {}}, "Ctrl+Shift+Down"},
        {{51, mods::control, "Delete", {}}, "Ctrl+Backspace"},  // the key left of the stored Delete position
        {{117, mods::option, "\u2326", {}}, "Alt+Delete"},     // forward delete
        {{53, mods::control, "Esc", {}}, "Ctrl+Esc"},
        {{36, mods::option, "Return", {}}, "Alt+Return"},
        {{9, mods::control | mods::option, "V", {}}, "Ctrl+Alt+V"},
        {{96, 0, "F5", {}}, "F5"},
        {{0, 0, "", HoldKey::fn}, "Hold Fn"},
        {{0, 0, "", HoldKey::rightControl}, "Hold Right Ctrl"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trigger.label(), c.label) << c.trigger.keyName;
    // Only the text changes: what is stored keeps its own names.
    EXPECT_EQ(nlohmann::json(Trigger{51, mods::control, "Delete", {}})["keyName"], "Delete");
}

TEST(Trigger, LabelsOfPresetsAndDefaults) {
    std::vector<std::string> dictate, edit;
    for (auto& t : Trigger::dictatePresets()) dictate.push_back(t.label());
    for (auto& t : Trigger::editPresets()) edit.push_back(t.label());
    EXPECT_EQ(dictate, (std::vector<std::string>{"Alt+Space", "Ctrl+Alt+Space", "Shift+Super+Space",
                                                 "Hold Fn", "Hold Right Alt", "Hold Right Super"}));
    EXPECT_EQ(edit, (std::vector<std::string>{"Alt+Shift+Space", "Hold Right Ctrl", "Ctrl+Alt+Shift+Space"}));
    EXPECT_EQ(Trigger::defaultDictate(), Trigger::dictatePresets()[0]);
    EXPECT_EQ(Trigger::defaultEdit(), Trigger::editPresets()[0]);
    EXPECT_EQ(Trigger::defaultEdit().mods, 2560u);
}

TEST(Trigger, JsonRoundTripAndRejects) {
    for (const Trigger& t : {Trigger::holding(HoldKey::rightCommand), Trigger::defaultEdit(), Trigger{96, 0, "F5", {}}}) {
        nlohmann::json j = t;
        EXPECT_EQ(j.get<Trigger>(), t) << j.dump();
    }
    EXPECT_EQ(nlohmann::json(Trigger::defaultDictate()).dump(), R"({"keyCode":49,"keyName":"Space","mods":2048})");
    EXPECT_EQ(nlohmann::json(Trigger::holding(HoldKey::fn))["hold"], "fn");

    const char* bad[] = {
        R"({"keyCode":49,"mods":2048})",
        R"({"keyCode":49,"keyName":"Space"})",
        R"({"mods":2048,"keyName":"Space"})",
        R"({"keyCode":49,"mods":2048,"keyName":"Space","hold":"leftOption"})",
        R"({"keyCode":"49","mods":2048,"keyName":"Space"})",
        R"({"keyCode":-1,"mods":2048,"keyName":"Space"})",
        R"([49,2048,"Space"])",
    };
    for (const char* text : bad) EXPECT_ANY_THROW(nlohmann::json::parse(text).get<Trigger>()) << text;
}

TEST(Trigger, EqualityCoversEveryField) {
    Trigger a{49, 0x0800, "Space", {}};
    Trigger b = a;
    b.keyName = "space";
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Trigger>{}(a), std::hash<Trigger>{}(b));
    b = a;
    b.hold = HoldKey::fn;
    EXPECT_NE(a, b);
}

TEST(Hotkeys, ActionRawValues) {
    EXPECT_EQ(Hotkeys::actionFromRaw(1), Hotkeys::Action::dictate);
    EXPECT_EQ(Hotkeys::actionFromRaw(4), Hotkeys::Action::exactWords);
    EXPECT_EQ(Hotkeys::actionFromRaw(0), std::nullopt);
    EXPECT_EQ(Hotkeys::actionFromRaw(5), std::nullopt);
}

TEST(HoldKey, Table) {
    EXPECT_EQ(keyCode(HoldKey::fn), 63u);
    EXPECT_EQ(keyCode(HoldKey::rightOption), 61u);
    EXPECT_EQ(keyCode(HoldKey::rightCommand), 54u);
    EXPECT_EQ(keyCode(HoldKey::rightControl), 62u);
    EXPECT_EQ(modifierFlag(HoldKey::rightControl), 0x40000u);
    for (HoldKey k : allHoldKeys) EXPECT_EQ(holdKeyFromRaw(rawValue(k)), k);
}

}  // namespace
}  // namespace tarnwick
