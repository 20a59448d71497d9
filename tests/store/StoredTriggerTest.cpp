// The preferences keep triggers in the numbering they have always been written in; the program
// speaks keysyms. Every preset and every key the picker records goes through the conversion
// and comes back exactly as it was stored.
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"
#include "store/StoredTrigger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

using nlohmann::json;

struct Row {
    std::string name;
    StoredTrigger stored;
    Trigger trigger;
};

constexpr Modifier ctrl = Modifier::ctrl, alt = Modifier::alt, shift = Modifier::shift, super = Modifier::super;

std::vector<Row> rows() {
    std::vector<Row> out = {
        // The presets, as the preferences hold them.
        {"preset Alt+Space", {49, 0x0800, "Space", {}}, Trigger::pressing(XKB_KEY_space, alt)},
        {"preset Ctrl+Alt+Space", {49, 0x1800, "Space", {}}, Trigger::pressing(XKB_KEY_space, ctrl | alt)},
        {"preset Shift+Super+Space", {49, 0x0300, "Space", {}}, Trigger::pressing(XKB_KEY_space, shift | super)},
        {"preset Alt+Shift+Space", {49, 0x0A00, "Space", {}}, Trigger::pressing(XKB_KEY_space, alt | shift)},
        {"preset Ctrl+Alt+Shift+Space", {49, 0x1A00, "Space", {}}, Trigger::pressing(XKB_KEY_space, ctrl | alt | shift)},
        {"hold fn", {0, 0, "", "fn"}, Trigger::holding(HoldKey::fn)},
        {"hold right Alt", {0, 0, "", "rightOption"}, Trigger::holding(HoldKey::rightAlt)},
        {"hold right Super", {0, 0, "", "rightCommand"}, Trigger::holding(HoldKey::rightSuper)},
        {"hold right Ctrl", {0, 0, "", "rightControl"}, Trigger::holding(HoldKey::rightCtrl)},
        // The fixed shortcuts, in the same numbering.
        {"paste last Ctrl+Alt+V", {9, 0x1800, "V", {}}, Trigger::pressing(XKB_KEY_v, ctrl | alt)},
        {"exact words Ctrl+Alt+Z", {6, 0x1800, "Z", {}}, Trigger::pressing(XKB_KEY_z, ctrl | alt)},
        // Every mask bit on its own and all at once.
        {"Ctrl", {0, 0x1000, "A", {}}, Trigger::pressing(XKB_KEY_a, ctrl)},
        {"Alt", {0, 0x0800, "A", {}}, Trigger::pressing(XKB_KEY_a, alt)},
        {"Shift with Super", {0, 0x0300, "A", {}}, Trigger::pressing(XKB_KEY_a, shift | super)},
        {"all four", {0, 0x1B00, "A", {}}, Trigger::pressing(XKB_KEY_a, ctrl | alt | shift | super)},
    };
    // Every key the picker records, with the key code and name it has always stored.
    struct Key {
        uint32_t code;
        const char* name;
        uint32_t keysym;
    };
    const uint32_t letterCodes[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                      45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
    std::vector<Key> keys;
    keys.reserve(26 + 10 + 19 + 21);
    for (int i = 0; i < 26; ++i) keys.push_back({letterCodes[i], nullptr, uint32_t(XKB_KEY_a + i)});
    const uint32_t digitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) keys.push_back({digitCodes[i], nullptr, uint32_t(XKB_KEY_0 + i)});
    const uint32_t functionCodes[19] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                        103, 111, 105, 107, 113, 106, 64, 79,  80};
    for (int i = 0; i < 19; ++i) keys.push_back({functionCodes[i], nullptr, uint32_t(XKB_KEY_F1 + i)});
    const Key named[] = {
        {49, "Space", XKB_KEY_space},  {36, "Return", XKB_KEY_Return},    {48, "Tab", XKB_KEY_Tab},
        {53, "Esc", XKB_KEY_Escape},   {51, "Delete", XKB_KEY_BackSpace}, {117, "\u2326", XKB_KEY_Delete},
        {123, "\u2190", XKB_KEY_Left}, {124, "\u2192", XKB_KEY_Right},    {125, "\u2193", XKB_KEY_Down},
        {126, "\u2191", XKB_KEY_Up},   {50, "`", XKB_KEY_grave},          {27, "-", XKB_KEY_minus},
        {24, "=", XKB_KEY_equal},      {33, "[", XKB_KEY_bracketleft},    {30, "]", XKB_KEY_bracketright},
        {42, "\\", XKB_KEY_backslash}, {41, ";", XKB_KEY_semicolon},      {39, "'", XKB_KEY_apostrophe},
        {43, ",", XKB_KEY_comma},      {47, ".", XKB_KEY_period},         {44, "/", XKB_KEY_slash},
    };
    keys.insert(keys.end(), std::begin(named), std::end(named));
    for (const auto& k : keys) {
        // Letters and digits store the character, function keys their name.
        std::string name = k.name ? k.name : keyName(k.keysym);
        const bool function = isFunctionKey(k.keysym);
        const Modifiers mods = function ? Modifiers{} : ctrl | alt;
        out.push_back({"key " + name, {k.code, function ? 0u : 0x1800u, name, {}}, Trigger::pressing(k.keysym, mods)});
    }
    return out;
}

TEST(StoredTrigger, EveryPresetAndRecordableKeyRoundTripsExactly) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        auto trigger = fromStored(row.stored);
        ASSERT_TRUE(trigger);
        EXPECT_EQ(*trigger, row.trigger);
        EXPECT_EQ(toStored(*trigger), row.stored);
        // And as the preferences file holds it.
        json j = row.stored;
        EXPECT_EQ(json(j.get<Trigger>()), j);
    }
}

TEST(StoredTrigger, EveryPresetIsInTheTable) {
    for (const auto* presets : {&Trigger::dictatePresets(), &Trigger::editPresets()})
        for (const auto& preset : *presets) {
            SCOPED_TRACE(preset.label());
            auto back = fromStored(toStored(preset));
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, preset);
        }
}

TEST(StoredTrigger, JsonFormAndRejects) {
    EXPECT_EQ(json(Trigger::defaultDictate()).dump(), R"({"keyCode":49,"keyName":"Space","mods":2048})");
    EXPECT_EQ(json(Trigger::holding(HoldKey::fn))["hold"], "fn");
    // Only the text shown changes: what is stored keeps its own names.
    EXPECT_EQ(json(Trigger::pressing(XKB_KEY_BackSpace, ctrl))["keyName"], "Delete");

    const char* bad[] = {
        R"({"keyCode":49,"mods":2048})",
        R"({"keyCode":49,"keyName":"Space"})",
        R"({"mods":2048,"keyName":"Space"})",
        R"({"keyCode":49,"mods":2048,"keyName":"Space","hold":"leftOption"})",
        R"({"keyCode":"49","mods":2048,"keyName":"Space"})",
        R"({"keyCode":-1,"mods":2048,"keyName":"Space"})",
        R"([49,2048,"Space"])",
        // A key code no keyboard here has (fn as a chord key): no trigger, the default stays.
        R"({"keyCode":63,"mods":4096,"keyName":"fn"})",
    };
    for (const char* text : bad) EXPECT_ANY_THROW(json::parse(text).get<Trigger>()) << text;
}

TEST(StoredTrigger, NamesAndUnknownMaskBitsOfOlderFilesAreRead) {
    // A name the recorder would not have written, and a mask bit that never meant a key here.
    auto t = json::parse(R"({"keyCode":0,"mods":6144,"keyName":"Q"})").get<Trigger>();
    EXPECT_EQ(t, Trigger::pressing(XKB_KEY_a, ctrl | alt));
    t = json::parse(R"({"keyCode":49,"mods":2560,"keyName":"Space"})").get<Trigger>();
    EXPECT_EQ(t.label(), "Alt+Shift+Space");
    t = json::parse(R"({"keyCode":49,"mods":2049,"keyName":"Space"})").get<Trigger>();
    EXPECT_EQ(t, Trigger::pressing(XKB_KEY_space, alt));
}

}  // namespace
}  // namespace tarnwick
