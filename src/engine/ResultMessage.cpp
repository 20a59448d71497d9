#include "engine/ResultMessage.h"

namespace tarnwick {

namespace {
constexpr const char* onDeviceCleanup = "on-device cleanup";
constexpr const char* pastedPrefix = "Pasted \u00B7 ";
constexpr const char* copiedMessage = "Copied \u2014 paste with Ctrl+V";
constexpr const char* copiedPrefix = "Copied \u2014 paste with ";
}  // namespace

std::string dictationMessage(const Cleaner::Result& result, bool privateMode) {
    // Another provider than the Tarnwick server says who polished.
    if (result.usedAI) return result.note ? pastedPrefix + *result.note : std::string("Pasted");
    if (privateMode) return "Pasted \u00B7 private";
    return pastedPrefix + result.note.value_or(onDeviceCleanup);
}

std::string deliveredMessage(std::string message, bool typed, const PasteOutcome& outcome) {
    if (!outcome.pasteWith.empty()) return copiedPrefix + outcome.pasteWith;
    // Nothing typed it (our own window had the focus): it is only on the clipboard.
    if (!typed) return copiedMessage;
    return message;
}

}  // namespace tarnwick
