#pragma once
// The Whisper model commands (list, download, remove, use), and the recognizer choice the
// speech commands share with them.
#include "speech/SpeechEngine.h"

#include <string>
#include <vector>

namespace tarnwick::cli {

// The choice of the preferences, overridden by --engine and --model when given.
speech::SpeechChoice speechChoice(const std::optional<std::string>& engine, const std::optional<std::string>& model);

}  // namespace tarnwick::cli
