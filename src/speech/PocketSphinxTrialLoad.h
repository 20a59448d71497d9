#pragma once
// A trial load of the PocketSphinx model in a child process, before the real one.
#include <sphinxbase/cmd_ln.h>

#include <optional>
#include <string>

namespace tarnwick::speech {

// Loads the model once in a child process. On some damaged model files the library ends the
// process or crashes; in a child that only tells us the model is unusable. Nothing when it
// loads, else why not.
std::optional<std::string> trialLoad(cmd_ln_t* config);

}  // namespace tarnwick::speech
