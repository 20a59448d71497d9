#pragma once
// The desktop services the engine calls besides speech, insertion, cleanup and storage.
// Real implementations live with the desktop program; tests use fakes. The focused application
// and the trust to type are in platform/Workspace.h, shared with the insertion adapters.
#include "platform/Workspace.h"

#include <string>

namespace tarnwick {

class Sounds {
public:
    virtual ~Sounds() = default;
    virtual void play(const std::string& name) = 0;  // "start", "stop"
};

// Where a finished text goes when there is no application to paste into: it is left on the
// clipboard for the user to paste where they like.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the clipboard and sets `text` as its only (plain text) content.
    virtual void setString(const std::string& text) = 0;
};

}  // namespace tarnwick
