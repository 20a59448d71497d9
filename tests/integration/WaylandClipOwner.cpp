// Owns the Wayland clipboard like an ordinary application would, offering several types at
// once (wl-copy offers only one), through data-control so that it needs no focus.
//   tarnwick-test-wl-clipowner [--when-all-asked] TYPE=FILE...
// A type given as TYPE=- is offered but never answered (its pipe is kept open, unwritten);
// TYPE=+N serves N bytes made up on the fly (a large image without a file of that size).
// With --when-all-asked nothing is answered until every type has been asked for: a reader
// that asks for one type at a time and waits for each never gets any.
// WAYLAND_DISPLAY says where. Prints "ready" once the compositor has made it the selection;
// serves every request for its types until killed.
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {
std::map<std::string, std::string> offers;
std::map<std::string, size_t> madeUp;
std::vector<int> unanswered;
std::vector<std::pair<std::string, int>> held;
std::set<std::string> asked;
size_t offeredCount = 0;
bool whenAllAsked = false;
wl_seat* seat = nullptr;
zwlr_data_control_manager_v1* manager = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, "wl_seat") == 0 && !seat)
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0)
        manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {&global, &globalRemove};

void writeAll(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(fd, data + sent, size - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void answer(const std::string& type, int fd) {
    if (auto it = offers.find(type); it != offers.end()) {
        writeAll(fd, it->second.data(), it->second.size());
    } else if (auto made = madeUp.find(type); made != madeUp.end()) {
        std::string block(1 << 16, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
        for (size_t left = made->second; left > 0;) {
            size_t n = std::min(left, block.size());
            writeAll(fd, block.data(), n);
            left -= n;
        }
    } else {
        unanswered.push_back(fd);
        return;
    }
    close(fd);
}

void send(void*, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
    asked.insert(type);
    if (!whenAllAsked) return answer(type, fd);
    held.emplace_back(type, fd);
    if (asked.size() < offeredCount) return;
    for (auto& [t, f] : held) answer(t, f);
    held.clear();
}
void cancelled(void*, zwlr_data_control_source_v1*) {}
const zwlr_data_control_source_v1_listener sourceListener = {&send, &cancelled};
}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> order;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--when-all-asked") {
            whenAllAsked = true;
            continue;
        }
        auto eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        order.push_back(arg.substr(0, eq));
        std::string what = arg.substr(eq + 1);
        if (what == "-") continue;
        if (!what.empty() && what[0] == '+') {
            madeUp[order.back()] = std::strtoull(what.c_str() + 1, nullptr, 10);
            continue;
        }
        std::ifstream in(what, std::ios::binary);
        offers[order.back()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    offeredCount = order.size();
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 1;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!seat || !manager) return 1;
    auto* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, nullptr);
    for (auto& type : order) zwlr_data_control_source_v1_offer(source, type.c_str());
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
