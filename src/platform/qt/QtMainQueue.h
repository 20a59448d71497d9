#pragma once
// The main queue on the Qt event loop of the desktop program.
#include "platform/MainQueue.h"

#include <QObject>

namespace tarnwick {

class QtMainQueue : public MainQueue {
public:
    // `context` lives on the main thread; tasks posted after it is gone are dropped.
    explicit QtMainQueue(QObject* context);
    void post(std::function<void()> fn) override;
    TimerHandle after(Seconds delay, std::function<void()> fn) override;
    TimePoint now() const override { return Clock::now(); }

private:
    QObject* context_;
};

}  // namespace tarnwick
