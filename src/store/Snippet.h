#pragma once
// A spoken trigger phrase and the text typed in its place.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarnwick {

struct Snippet {
    std::string id;  // upper-case canonical UUID
    std::string trigger;
    std::string text;

    // A new snippet as the Settings window makes one: fresh id, empty trigger and text.
    static Snippet make(std::string trigger = {}, std::string text = {});
    bool operator==(const Snippet&) const = default;
};

void to_json(nlohmann::json& j, const Snippet& s);
void from_json(const nlohmann::json& j, Snippet& s);  // throws when a member is missing or mistyped

}  // namespace tarnwick
