#pragma once
// Synthesized keystrokes through XTest, for key codes and flags in the stored numbering. The
// Command flag is Control here (Ctrl+V pastes); keys the layout lacks get a spare key code.
#include "insertion/InsertionServices.h"

#include <memory>

typedef struct _XDisplay Display;

namespace tarnwick {

class X11Keystrokes : public Keystrokes {
public:
    // Null when there is no X server or it lacks XTest.
    static std::shared_ptr<X11Keystrokes> create();
    ~X11Keystrokes() override;
    void key(uint32_t keyCode, uint64_t flags) override;

private:
    explicit X11Keystrokes(Display* display) : display_(display) {}
    unsigned keycodeFor(unsigned long keysym);
    Display* display_;
    unsigned spare_ = 0;  // the key code we bound to a keysym the layout lacked
};

}  // namespace tarnwick
