#pragma once
// Whether the user typed since a paste, from the X server's raw key events (XInput2), which
// every keyboard reports whichever window has the focus. Watched from a mark until the first
// key the user types; the events are read on the main queue, once a second and when asked.
#include "insertion/InsertionServices.h"
#include "platform/MainQueue.h"

#include <memory>
#include <set>

typedef struct _XDisplay Display;

namespace tarnwick {

class X11TypingWatch : public TypingWatch, public std::enable_shared_from_this<X11TypingWatch> {
public:
    // Null when there is no X server or it lacks XInput2.
    static std::shared_ptr<X11TypingWatch> create(MainQueue& queue);
    ~X11TypingWatch() override;
    X11TypingWatch(const X11TypingWatch&) = delete;
    X11TypingWatch& operator=(const X11TypingWatch&) = delete;

    void mark() override;
    std::optional<bool> typedSinceMark() override;

private:
    X11TypingWatch(MainQueue& queue, Display* display, int xiOpcode);
    void select(bool on);
    void read();
    void readLater();

    MainQueue& queue_;
    Display* display_;
    int xiOpcode_;
    bool marked_ = false;
    bool typed_ = false;
    std::set<unsigned> down_;  // modifier keys down, from the same events
    TimerHandle timer_;
};

}  // namespace tarnwick
