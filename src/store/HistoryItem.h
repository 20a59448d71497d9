#pragma once
// One past dictation or voice edit, as stored in history.json.
#include "platform/Identity.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tarnwick {

struct HistoryItem {
    std::string id;  // upper-case canonical UUID
    Date date;
    std::string app;                     // application that received the text; empty when none
    std::string raw;                     // words as recognized, or the selection of an edit
    std::string cleaned;                 // the text that was pasted
    std::optional<std::string> command;  // the spoken instruction of an edit

    // A new item dated now with a fresh id.
    static HistoryItem make(std::string app, std::string raw, std::string cleaned,
                            std::optional<std::string> command = std::nullopt);
    bool operator==(const HistoryItem&) const = default;
};

void to_json(nlohmann::json& j, const HistoryItem& item);
void from_json(const nlohmann::json& j, HistoryItem& item);  // throws when it does not decode

// Words are maximal runs of characters that are not Unicode White_Space.
int countWords(const std::string& text);

}  // namespace tarnwick
