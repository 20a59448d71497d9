#pragma once
// An in-memory clipboard with a primary selection, for the inserters and the engine: it keeps
// what was written as (type, bytes) the way a real owner offers it, and counts every change.
#include "platform/Clipboard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick::testing {

struct FakeClipboard : Clipboard {
    ClipboardSnapshot items;
    std::optional<std::string> primary;
    uint64_t count = 0;
    int restores = 0;
    ClipboardSnapshot snapshot() override { return items; }
    void restore(const ClipboardSnapshot& s) override {
        items = s;
        ++count;
        ++restores;
    }
    void writeText(const std::string& text, bool transient) override {
        items = {{"text/plain", text}};
        if (transient) {
            items.emplace_back(transientMarkerType, "");
            items.emplace_back(passwordManagerHintType, "secret");
        }
        ++count;
    }
    uint64_t changeCount() override { return count; }
    std::optional<std::string> text() override {
        for (auto& [type, data] : items)
            if (type == "text/plain") return data;
        return std::nullopt;
    }
    std::optional<std::string> primaryText() override { return primary; }
    // The primary selection as a whole, for the terminals that paste it.
    ClipboardSnapshot primaryItems;
    uint64_t primaryCount = 0;
    bool hasPrimary() override { return true; }
    ClipboardSnapshot primarySnapshot() override { return primaryItems; }
    uint64_t primaryChangeCount() override { return primaryCount; }
    void restorePrimary(const ClipboardSnapshot& s) override {
        primaryItems = s;
        ++primaryCount;
    }
    void writePrimaryText(const std::string& text) override {
        primaryItems = {{"text/plain", text}};
        ++primaryCount;
    }
    // Another program takes the clipboard.
    void foreignWrite(ClipboardSnapshot s) {
        items = std::move(s);
        ++count;
    }
};

}  // namespace tarnwick::testing
