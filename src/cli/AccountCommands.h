#pragma once
// What the other commands borrow from the account commands.
#include "cleanup/Cleaner.h"

#include <string>

namespace tarnwick::cli {

// The whole of Cleaner::clean with private mode off, as a dictation would get it: the server's
// polish when signed in, else the on-device rules. Blocks until done; the note, if any, is
// written to standard error. For `clean --polish`.
Cleaner::Result polishedClean(const std::string& text, const Cleaner::Context& context);

// A secret from the terminal without echo ("PROMPT: " on standard error), or the first line of
// standard input when it is not a terminal. Never from an argument.
std::string readSecret(const std::string& prompt);

}  // namespace tarnwick::cli
