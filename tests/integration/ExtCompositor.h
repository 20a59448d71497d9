#pragma once
// A compositor of our own, in this process, speaking the newer ext protocols that none of
// Debian 12's compositors offers: a seat, ext data-control (with, when asked, the wlroots
// data-control beside it, or instead of it) and the ext foreign-toplevel list. It plays the
// clipboard owner itself, reads what a client puts on the clipboard as a pasting application
// would, and lists windows it is told about. Only what the adapters use is implemented.
#include "insertion/InsertionServices.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

namespace tarnwick::testing {

class ExtCompositor {
public:
    struct Offers {
        bool extDataControl = true;
        bool wlrDataControl = false;
        bool toplevelList = true;
    };
    explicit ExtCompositor(Offers offers);
    ~ExtCompositor();
    ExtCompositor(const ExtCompositor&) = delete;
    ExtCompositor& operator=(const ExtCompositor&) = delete;

    bool ok() const { return ok_; }
    // The socket's absolute path, for WAYLAND_DISPLAY or the adapters' `display`.
    const std::string& socket() const { return socket_; }

    // The clipboard from now on is ours, with these types; a type whose bytes are "-" is
    // never answered (its pipe is held open).
    void own(const ClipboardSnapshot& items);
    // The types of the clipboard a client set; nothing while it is ours or empty.
    std::optional<std::vector<std::string>> clientSelectionTypes();
    // Reads one type of the clipboard a client set, as an application pasting does.
    std::optional<std::string> paste(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The data-control managers clients asked for a data device, by interface name.
    std::vector<std::string> devicesAskedOf();

    // Windows for the toplevel list. Returns the window's number.
    int addWindow(const std::string& appId, const std::string& title);
    void retitle(int window, const std::string& title);
    void closeWindow(int window);

    struct State;

private:
    template <class F>
    void locked(F&& f);
    wl_display* display_ = nullptr;
    std::string socket_;
    bool ok_ = false;
    std::mutex mutex_;  // the compositor's state, between its thread and the test's
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::unique_ptr<State> state_;
};

}  // namespace tarnwick::testing
