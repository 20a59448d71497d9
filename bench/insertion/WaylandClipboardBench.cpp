// How long the Wayland adapters take against a real compositor: saving a clipboard that holds
// text and a large image (the owner is another connection), putting it back, one keystroke,
// and naming the focused application. Needs a wlroots compositor: WAYLAND_DISPLAY, or
// TARNWICK_TEST_WAYLAND_DISPLAY inside scripts/test-services.
#include "insertion/wayland/WaylandClipboard.h"
#include "insertion/wayland/WaylandKeystrokes.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "shortcuts/KeySyms.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarnwick;
using Ms = std::chrono::duration<double, std::milli>;

namespace {
template <typename F>
double averageMs(int rounds, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return Ms(std::chrono::steady_clock::now() - start).count() / rounds;
}
}  // namespace

int main() {
    const char* test = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY");
    const char* session = std::getenv("WAYLAND_DISPLAY");
    std::string display = test ? test : (session ? session : "");
    auto owner = display.empty() ? nullptr : WaylandClipboard::create(display);
    auto reader = display.empty() ? nullptr : WaylandClipboard::create(display);
    if (!owner || !reader) {
        std::printf("wayland clipboard: skipped (no compositor with data-control; run inside scripts/test-services)\n");
        return 0;
    }
    for (size_t megabytes : {1, 8}) {
        ClipboardSnapshot contents = {{"text/plain", "the user's own words"},
                                      {"image/png", std::string(megabytes << 20, '\x89')}};
        owner->restore(contents);
        ClipboardSnapshot saved;
        const int rounds = 10;
        double snapshot = averageMs(rounds, [&] { saved = reader->snapshot(); });
        bool same = saved == contents;
        double restore = averageMs(rounds, [&] { reader->restore(saved); });
        std::printf("wayland clipboard, text + %zu MiB image: snapshot %.2f ms (%s), restore %.2f ms\n", megabytes, snapshot,
                    same ? "byte-identical" : "DIFFERENT", restore);
    }
    double write = averageMs(50, [&] { owner->writeText("dictated words", true); });
    double count = averageMs(200, [&] { (void)reader->changeCount(); });
    std::printf("wayland clipboard: writeText %.3f ms, changeCount %.3f ms\n", write, count);
    owner->restore({});

    if (auto keys = WaylandKeystrokes::create(display)) {
        // Shift alone types nothing into whatever is focused.
        const Chord shift{XKB_KEY_Shift_L, {}};
        std::printf("wayland keystroke (down, up, handled by the compositor): %.3f ms\n",
                    averageMs(100, [&] { keys->key(shift); }));
    }
    if (auto workspace = WaylandWorkspace::create(display)) {
        std::printf("wayland focused application: %.3f ms\n",
                    averageMs(200, [&] { (void)workspace->focusedApplication(); }));
    }
    return 0;
}
