#pragma once
// What the user's own model is told, and how its answer is tidied before use. The Tarnwick
// server does the same work on its side; a general-purpose model needs it spelled out.
#include "cleanup/Cleaner.h"
#include "cleanup/ModelClient.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::prompts {

// The polish request: the writing style's rules as the system prompt, the transcript (snippet
// markers included) as the user message.
std::vector<ModelClient::Message> polish(std::string_view text, const Cleaner::Context& context);
// The voice edit request: the edit rules, then the instruction with the selection or, without
// one, the request to write new text.
std::vector<ModelClient::Message> edit(std::string_view instruction, const std::optional<std::string>& selection,
                                       std::string_view app);
// The system prompt's rules for one style.
std::string_view styleRules(Tone tone);

// Takes off what wraps the whole answer and is not part of it: a reasoning block, a leading
// "Here is…:" line, a code fence, quotes (unless `input` itself was quoted that way) and the
// white space around it. Nothing when no text is left.
std::optional<std::string> tidy(std::string_view answer, std::string_view input = {});
// An answer this much longer than the text it polishes is not a polish of it.
bool oversized(std::string_view answer, std::string_view input);

}  // namespace tarnwick::prompts
