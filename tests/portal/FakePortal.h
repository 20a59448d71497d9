#pragma once
// The fake desktop portal (fake_portal.py) on a session bus of its own: started for one test,
// stopped with it. Reads back the calls it recorded and steers its signals.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The fake runs on a bus of its own; the keyring the tests use is the test desktop's.
#define TARNWICK_REQUIRE_PRIVATE_BUS()                                                             \
    do {                                                                                           \
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/test-services"; \
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";            \
    } while (0)

// A session bus for the fake portal alone. Its configuration names no folders of services, so
// a desktop portal installed on the machine is never started on it in the fake's place (on
// the test desktop's own bus, any question to the portal's name starts the real one). While
// it exists, DBUS_SESSION_BUS_ADDRESS names it: the portal adapters open the session bus
// afresh each time, and so reach the fake. Connections made before (the keyring's) stay where
// they are.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool ready() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    int pid_ = -1;
    std::string address_;
    std::optional<std::string> saved_;
};

class FakePortal {
public:
    // On `bus` when given (it must outlive the fake), else on a private bus of its own.
    explicit FakePortal(std::vector<std::string> options = {}, PrivateBus* bus = nullptr);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Whether it (this very process, not another program that holds the name) owns the
    // portal's name and answers.
    bool ready() const { return ready_; }

    // The calls it got, in order, each {"method": "...", "args": [...]}; only `method`'s when given.
    std::vector<nlohmann::json> calls(const std::string& method = "") const;

    // As the desktop would: the user pressed or let go of a bound shortcut, changed its keys.
    void activate(const std::string& id) { control("Activate", g_variant_new("(s)", id.c_str())); }
    void deactivate(const std::string& id) { control("Deactivate", g_variant_new("(s)", id.c_str())); }
    void changeTrigger(const std::string& id, const std::string& description) {
        control("ChangeTrigger", g_variant_new("(ss)", id.c_str(), description.c_str()));
    }
    // Answers `method` ("RemoteDesktop.Start") with response `code` from now on.
    void refuse(const std::string& method, uint32_t code) { control("Refuse", g_variant_new("(su)", method.c_str(), code)); }
    // The user answers the questions of a method started with "--hold METHOD".
    void answer(const std::string& method) { control("Answer", g_variant_new("(s)", method.c_str())); }
    // The desktop ends every session (the user revoked the access).
    void closeSessions() { control("CloseSessions", nullptr); }
    // Every session ends without a Closed signal (the desktop's portal restarted).
    void forgetSessions() { control("ForgetSessions", nullptr); }

private:
    void control(const char* method, GVariant* parameters);

    std::unique_ptr<PrivateBus> ownBus_;
    std::filesystem::path record_;
    int pid_ = -1;
    bool ready_ = false;
    GDBusConnection* bus_ = nullptr;
};

// Whether a program owns the portal's name on the session bus (DBUS_SESSION_BUS_ADDRESS now).
bool portalNameOwned();
// The process id of the portal name's owner on the session bus; -1 when unowned.
int portalOwnerPid();
// Whether the session bus could start a portal on demand.
bool portalActivatable();
// Waits (bounded) until `done` holds, polling; for conditions another process brings about.
bool waitFor(const std::function<bool()>& done, double limitSeconds = 20);

}  // namespace tarnwick::testing
