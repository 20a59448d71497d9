#pragma once
// A Store over a private folder, with a clock the test controls.
#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"
#include "store/Store.h"

#include <memory>

namespace tarnwick::testing {

struct StoreFixture {
    TempHome home;
    ManualQueue queue;
    NotificationCenter notifications{queue};
    Date now = dateFromReferenceSeconds(800000000.0);  // mid-2026
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Store> store;

    Store& open() {
        store.reset();
        defaults = std::make_unique<Defaults>();
        store = std::make_unique<Store>(*defaults, notifications, home.dataDir(), [this] { return now; });
        return *store;
    }
    Date daysAgo(double days) const { return now - std::chrono::duration<double>(days * 86400); }
};

}  // namespace tarnwick::testing
