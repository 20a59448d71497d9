/*
 * Turns posts into queued calls and delays into one-shot timers, both tied to the context object
 * and so run on its thread. Cancelling leaves the timer running but makes its callback skip fn.
 */
#include "platform/qt/QtMainQueue.h"

#include <QMetaObject>
#include <QTimer>
#include <cmath>

namespace tarnwick {

QtMainQueue::QtMainQueue(QObject* context) : context_(context) {}

void QtMainQueue::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

TimerHandle QtMainQueue::after(Seconds delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Rounding up avoids firing early: 0.0015 s becomes 2 ms, not 1.
    int ms = static_cast<int>(std::ceil(std::max(0.0, delay.count()) * 1000.0));
    QTimer::singleShot(ms, Qt::PreciseTimer, context_, [cancelled, fn = std::move(fn)] {
        if (!cancelled->load()) fn();
    });
    return TimerHandle(cancelled);
}

}  // namespace tarnwick
