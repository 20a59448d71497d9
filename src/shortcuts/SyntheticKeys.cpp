#include "shortcuts/SyntheticKeys.h"

#include <algorithm>

namespace tarnwick {

void SyntheticKeys::expect(ModifierKey key, bool down) {
    forgetOld();
    expected_.push_back({key, down, queue_.now()});
}

bool SyntheticKeys::consume(ModifierKey key, bool down) {
    forgetOld();
    // The first expectation for this key: a key's own events come back in the order we sent them.
    auto it = std::find_if(expected_.begin(), expected_.end(), [&](const Expected& e) { return e.key == key; });
    if (it == expected_.end() || it->down != down) return false;
    expected_.erase(it);
    return true;
}

void SyntheticKeys::forgetOld() {
    const TimePoint now = queue_.now();
    while (!expected_.empty() && now - expected_.front().at > lifetime) expected_.pop_front();
}

}  // namespace tarnwick
