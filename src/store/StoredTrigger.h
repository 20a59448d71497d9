#pragma once
// A trigger as the preferences keep it, in the numbering they have always been written in: a
// key code of the ANSI keyboard positions, a modifier mask (Command 0x0100, Shift 0x0200,
// Option 0x0800, Control 0x1000: Super, Shift, Alt, Ctrl here), the recorded key's name, and
// the hold key's raw value ("fn", "rightOption", "rightCommand", "rightControl"). The only
// place that numbering is known: the rest of the program speaks keysyms and named modifiers.
//
// JSON form: {"keyCode": n, "mods": n, "keyName": "…", "hold": "…"}; "hold" is left out when
// absent. The nlohmann functions below make `json(trigger)` and `j.get<Trigger>()` this form.
#include "shortcuts/Trigger.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

struct StoredTrigger {
    uint32_t keyCode = 0;
    uint32_t mods = 0;
    std::string keyName;
    std::optional<std::string> hold;
    bool operator==(const StoredTrigger&) const = default;
};

StoredTrigger toStored(const Trigger& trigger);
// Nothing for a key code no keyboard here has, or an unknown hold key.
std::optional<Trigger> fromStored(const StoredTrigger& stored);

void to_json(nlohmann::json& j, const StoredTrigger& t);
void from_json(const nlohmann::json& j, StoredTrigger& t);  // throws when the object does not decode
void to_json(nlohmann::json& j, const Trigger& t);
void from_json(const nlohmann::json& j, Trigger& t);  // throws as well for a key that fromStored refuses

}  // namespace tarnwick
