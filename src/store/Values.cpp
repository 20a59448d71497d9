/*
 * Defines the raw strings and picker labels of Tone and PillStyle, and the JSON form of Snippet.
 * Parsing a raw string compares it with what rawValue returns for each listed value, so each
 * spelling exists once.
 */
#include "platform/Identity.h"
#include "store/PillStyle.h"
#include "store/Snippet.h"
#include "store/Tone.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarnwick {

std::string_view rawValue(Tone tone) {
    switch (tone) {
        case Tone::casual: return "casual";
        case Tone::natural: return "natural";
        case Tone::polished: return "polished";
        case Tone::literal: return "literal";
    }
    // Reached just for a value outside the enumerators, such as one cast from an integer.
    return "natural";
}

// The match is exact, so "Natural" gives nothing. A new tone must be added to allTones as well, or
// its raw value could be written but not read back.
std::optional<Tone> toneFromRaw(std::string_view raw) {
    for (Tone t : allTones)
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

std::string_view label(Tone tone) {
    switch (tone) {
        case Tone::casual: return "Casual \u2014 texts & chat";
        case Tone::natural: return "Natural \u2014 clean, your voice";
        case Tone::polished: return "Polished \u2014 email & docs";
        // The label says Exact while the raw value stays "literal"; the two are independent.
        case Tone::literal: return "Exact \u2014 punctuation only (code)";
    }
    return "";
}

std::string_view rawValue(PillStyle style) {
    switch (style) {
        case PillStyle::button: return "button";
        case PillStyle::bar: return "bar";
        case PillStyle::hidden: return "hidden";
    }
    return "button";
}

std::optional<PillStyle> pillStyleFromRaw(std::string_view raw) {
    for (PillStyle s : allPillStyles)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string_view label(PillStyle style) {
    switch (style) {
        case PillStyle::button: return "Round button";
        case PillStyle::bar: return "Slim bar";
        case PillStyle::hidden: return "Hidden (shortcut only)";
    }
    return "";
}

Snippet Snippet::make(std::string trigger, std::string text) {
    return Snippet{newUuid(), std::move(trigger), std::move(text)};
}

void to_json(nlohmann::json& j, const Snippet& s) { j = {{"id", s.id}, {"trigger", s.trigger}, {"text", s.text}}; }

void from_json(const nlohmann::json& j, Snippet& s) {
    // The id is kept in the form canonicalUuid returns, not as it was spelled in the JSON. A
    // missing member throws from at().
    auto id = canonicalUuid(j.at("id").get<std::string>());
    if (!id) throw std::invalid_argument("snippet id is not a UUID");
    s.id = *id;
    s.trigger = j.at("trigger").get<std::string>();
    s.text = j.at("text").get<std::string>();
}

}  // namespace tarnwick
