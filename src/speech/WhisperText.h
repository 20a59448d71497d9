#pragma once
// What of a Whisper segment's text is speech. On noise and pauses the model writes sound tags
// ("[BLANK_AUDIO]", "(music)", "*laughs*", "♪") that nobody dictated; they are dropped here.
#include <string>
#include <string_view>

namespace tarnwick::speech {

// The segment's words without sound tags; empty when nothing spoken is left. Leading space,
// which Whisper uses to join segments, is kept when words remain.
std::string spokenText(std::string_view segment);

}  // namespace tarnwick::speech
