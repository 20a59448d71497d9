#include "portal/FakePortal.h"
#include "fakes/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace tarnwick::testing {

namespace {
constexpr const char* portalName = "org.freedesktop.portal.Desktop";

// A new connection to the session bus DBUS_SESSION_BUS_ADDRESS names now (GLib's shared one
// stays on whichever bus it first reached).
GDBusConnection* sessionBus() {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // GLib wants the error pointer to be null before the next call reuses it.
    g_clear_error(&error);
    if (!address) return nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    g_free(address);
    return bus;
}

// A bus configuration without any folder of services: nothing is started on demand.
constexpr const char* busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Makes one call to the bus itself over a connection opened for it, so it follows the address now
// in the environment. Null means no bus, an error, a reply of another type or no answer within 5
// seconds. The caller must unref a reply.
GVariant* busCall(const char* method, GVariant* parameters, const char* replyType) {
    // New variants have a floating reference that the call would consume. Taking it here frees the
    // parameters the same way whether or not a bus was reached.
    if (parameters) g_variant_ref_sink(parameters);
    GDBusConnection* bus = sessionBus();
    GVariant* reply = nullptr;
    if (bus) {
        reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, nullptr);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (parameters) g_variant_unref(parameters);
    return reply;
}
}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0. It is polled every 20 ms, and the wait can overrun the limit by a sleep and a run of the
// condition.
bool waitFor(const std::function<bool()>& done, double limitSeconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// False also when the bus can't be reached, so it does not prove that the name is free.
bool portalNameOwned() {
    GVariant* reply = busCall("NameHasOwner", g_variant_new("(s)", portalName), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Takes two calls: the first turns the portal's name into the owner's unique connection name, the
// second turns that into a process id. It gives -1 if either fails.
int portalOwnerPid() {
    GVariant* reply = busCall("GetNameOwner", g_variant_new("(s)", portalName), "(s)");
    if (!reply) return -1;
    const char* owner = nullptr;
    // "&s" borrows the string from the reply, so the reply has to live until the second call is
    // done.
    g_variant_get(reply, "(&s)", &owner);
    GVariant* pid = busCall("GetConnectionUnixProcessID", g_variant_new("(s)", owner), "(u)");
    g_variant_unref(reply);
    if (!pid) return -1;
    guint32 value = 0;
    g_variant_get(pid, "(u)", &value);
    g_variant_unref(pid);
    return static_cast<int>(value);
}

bool portalActivatable() {
    GVariant* reply = busCall("ListActivatableNames", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    bool found = false;
    while (g_variant_iter_next(names, "&s", &name))
        if (std::string(name) == "org.freedesktop.portal.Desktop") found = true;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

// Any early return leaves address_ empty, which tells the destructor that the environment was not
// changed.
PrivateBus::PrivateBus() {
    char dir[] = "/tmp/tarnwick-portal-bus.XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::string config = busConfig;
    config.replace(config.find("@DIR@"), 5, dir_.string());
    std::ofstream(dir_ / "bus.conf") << config;

    int out[2];
    if (pipe(out) != 0) return;
    // argv points into this string and addressArg, so both must stay alive and unchanged until the
    // spawn.
    std::string configArg = "--config-file=" + (dir_ / "bus.conf").string();
    // The daemon inherits the pipe's write end and prints its address to that descriptor number.
    std::string addressArg = "--print-address=" + std::to_string(out[1]);
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), configArg.data(),  const_cast<char*>("--nofork"),
                            const_cast<char*>("--nopidfile"), addressArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // It only has complaints about its limits to say, none of them the test's business.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own write end, a daemon that died early would not show up as end
    // of file, and the read below would wait out its limit.
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(out[0]);
        return;
    }
    // Its address, once it listens (bounded: a bus that never says is no bus).
    std::string line;
    // The 10-second limit applies to each byte, not to the whole line. A line cut off before its
    // line feed is rejected below.
    pollfd waiting{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&waiting, 1, 10000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    if (line.empty() || line.back() != '\n') return;
    line.pop_back();
    address_ = line;
    // An empty saved_ records that the variable was unset, so the destructor removes it rather
    // than setting it to an empty string.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    if (!address_.empty()) {
        if (saved_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        // Reaps the daemon, so it leaves no zombie and has ended before its folder is removed.
        waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

FakePortal::FakePortal(std::vector<std::string> options, PrivateBus* bus) {
    if (!bus) {
        ownBus_ = std::make_unique<PrivateBus>();
        bus = ownBus_.get();
    }
    if (!bus->ready()) return;
    char dir[] = "/tmp/tarnwick-fake-portal.XXXXXX";
    if (!mkdtemp(dir)) return;
    record_ = std::filesystem::path(dir) / "calls.jsonl";
    std::vector<std::string> args{"/usr/bin/python3", TARNWICK_SOURCE_DIR "/tests/portal/fake_portal.py", "--record",
                                  record_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv = argvOf(args);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    bus_ = sessionBus();
    // Ready once the name is ours: another owner (a portal the bus started) is no fake.
    ready_ = bus_ && waitFor([&] {
                 // If the child has exited, returning true merely ends the wait early. Setting
                 // pid_ to -1 then makes the last condition fail, so ready_ stays false.
                 int status;
                 if (waitpid(pid_, &status, WNOHANG) == pid_) {
                     pid_ = -1;
                     return true;  // it gave up (the name was taken)
                 }
                 return portalOwnerPid() == pid_;
             }) &&
             pid_ > 0;
}

FakePortal::~FakePortal() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        // On a shared bus the name must be free before the next fake starts, or that one would
        // find it taken. An own bus goes away with this object, so there is nothing to wait for.
        waitpid(pid_, &status, 0);
        // The bus lets go of the name once it sees the connection close.
        if (!ownBus_) waitFor([] { return !portalNameOwned(); });
    }
    // Members are destroyed after this body, so the connection closes while an own bus is still
    // running.
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (!record_.empty()) std::filesystem::remove_all(record_.parent_path());
}

// Reads the whole file again on each call and returns matches in file order. An empty method
// matches every call, and a file that doesn't exist yet gives an empty list.
std::vector<nlohmann::json> FakePortal::calls(const std::string& method) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // The false argument makes a parse error return a discarded value instead of throwing.
        auto call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_discarded()) continue;  // a line still being written
        if (method.empty() || call.value("method", "") == method) out.push_back(call);
    }
    return out;
}

// ASSERT_TRUE returns from the function it stands in, so this must return void. A failure marks
// the test as failed but does not stop the caller.
void FakePortal::control(const char* method, GVariant* parameters) {
    ASSERT_TRUE(bus_);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.tarnwick.test.FakePortal", method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(reply) << method << ": " << (error ? error->message : "");
    g_variant_unref(reply);
}

}  // namespace tarnwick::testing
