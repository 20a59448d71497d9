#pragma once
// The desktop services the engine calls besides speech, insertion, cleanup and storage.
// Real implementations live with the desktop program; tests use fakes. The focused application
// and the trust to type are in platform/Workspace.h, the clipboard in platform/Clipboard.h,
// shared with the insertion adapters.
#include "platform/Workspace.h"

#include <string>

namespace tarnwick {

class Sounds {
public:
    virtual ~Sounds() = default;
    virtual void play(const std::string& name) = 0;  // "start", "stop"
};

}  // namespace tarnwick
