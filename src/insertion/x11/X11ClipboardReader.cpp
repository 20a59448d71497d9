/*
 * Reads another program's clipboard by speaking the X selection protocol directly, then renames
 * the result for Qt. readX11Clipboard first asks the owner for its list of targets, then requests
 * the wanted ones together, each into its own property of a private window, so the answers may
 * come in any order. A transfer goes from asked, perhaps through incremental, to done or leftOut,
 * and just the done ones reach the snapshot. One deadline spans list and data, and one running
 * total limits the bytes held.
 */
#include "insertion/x11/X11ClipboardReader.h"

#include "shortcuts/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// The next event, or false once `deadline` has passed.
bool nextEvent(Display* d, XEvent& event, Clock::time_point deadline) {
    // XPending comes before poll because Xlib may already have read events into its own queue,
    // where the socket no longer shows them; it also sends out our buffered requests. After a
    // signal the time left is worked out anew.
    while (!XPending(d)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
    XNextEvent(d, &event);
    return true;
}

struct Property {
    Atom type = None;
    std::string bytes;   // in the units' own size: 32-bit items as 4 bytes, as Qt gives them
    bool whole = false;  // false when it was bigger than asked for
};

// Reads and deletes a property of `w`, up to `maxBytes`.
Property take(Display* d, Window w, Atom property, size_t maxBytes) {
    Property out;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // The length is in units of 4 bytes, with one to spare: 65536 bytes ask for 16385 units. The
    // cap keeps the length times four within 32 bits.
    long longs = static_cast<long>(std::min<size_t>(maxBytes / 4 + 1, 0x3fffffff));
    if (XGetWindowProperty(d, w, property, 0, longs, True, AnyPropertyType, &type, &format, &items, &after, &data) !=
        Success)
        return out;
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    out.type = type;
    out.whole = after == 0;
    // The server deletes the property itself only when all of it was read, so a cut one is deleted
    // here.
    if (!out.whole) XDeleteProperty(d, w, property);
    if (!data) return out;
    if (format == 8) {
        out.bytes.assign(reinterpret_cast<const char*>(data), items);
    } else if (format == 16) {
        for (unsigned long i = 0; i < items; ++i) {
            auto v = static_cast<uint16_t>(reinterpret_cast<const short*>(data)[i]);
            out.bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    } else if (format == 32) {  // Xlib hands 32-bit items over as longs
        for (unsigned long i = 0; i < items; ++i) {
            // A long is 8 bytes on 64-bit Linux, so copying the array as it is would put 4 stray
            // bytes after each item.
            auto v = static_cast<uint32_t>(reinterpret_cast<const long*>(data)[i]);
            out.bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    return out;
}

}  // namespace

std::optional<ClipboardSnapshot> readX11Clipboard(const X11ClipboardLimits& limits,
                                                  const std::function<bool(const std::string&)>& leaveOut) {
    const auto deadline = Clock::now() + limits.time;
    // Errors an owner provokes (a target that does not exist in its list, a property gone
    // meanwhile) are ours to ignore, never Xlib's reason to end the program.
    std::unique_ptr<Display, void (*)(Display*)> display(x11::openDisplay(), x11::closeDisplay);
    if (!display) return std::nullopt;
    Display* d = display.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targetsAtom = XInternAtom(d, "TARGETS", False);
    const Atom incrAtom = XInternAtom(d, "INCR", False);
    if (XGetSelectionOwner(d, clipboard) == None) return ClipboardSnapshot{};
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Selected before anything is requested, since the parts of an INCR transfer are announced by
    // property events alone.
    XSelectInput(d, w, PropertyChangeMask);

    // What it offers.
    const Atom targetsProperty = XInternAtom(d, "TARNWICK_TARGETS", False);
    XConvertSelection(d, clipboard, targetsAtom, targetsProperty, w, CurrentTime);
    std::vector<Atom> offered;
    for (XEvent e;;) {
        if (!nextEvent(d, e, deadline)) return std::nullopt;
        if (e.type != SelectionNotify || e.xselection.target != targetsAtom) continue;
        if (e.xselection.property == None) return std::nullopt;
        auto list = take(d, w, targetsProperty, 1u << 16);
        // A remainder shorter than one atom is ignored: of 10 bytes, the atoms at 0 and 4 are
        // read. Repeated atoms are dropped, so no target is requested twice.
        for (size_t i = 0; i + 4 <= list.bytes.size(); i += 4) {
            uint32_t atom;
            std::copy_n(list.bytes.data() + i, 4, reinterpret_cast<char*>(&atom));
            if (std::find(offered.begin(), offered.end(), atom) == offered.end()) offered.push_back(atom);
        }
        break;
    }

    enum class State { asked, incremental, done, leftOut };
    struct Transfer {
        Atom target, property;
        std::string name;
        State state = State::asked;
        std::string bytes;
    };
    std::vector<Transfer> transfers;
    for (Atom target : offered) {
        if (transfers.size() >= limits.types) break;
        char* name = XGetAtomName(d, target);
        if (!name) continue;
        std::string type = name;
        XFree(name);
        if (target == targetsAtom || leaveOut(type)) continue;
        // Numbered by position, so that no two answers land in the same property. No transfer is
        // added after this loop, which keeps the references and pointers taken below valid.
        Atom property = XInternAtom(d, ("TARNWICK_TARGET_" + std::to_string(transfers.size())).c_str(), False);
        transfers.push_back({target, property, std::move(type)});
    }
    for (auto& t : transfers) XConvertSelection(d, clipboard, t.target, t.property, w, CurrentTime);

    size_t total = 0, moved = 0;
    auto leave = [&](Transfer& t) {
        total -= t.bytes.size();
        t.state = State::leftOut;
        std::string().swap(t.bytes);
    };
    // Keeps `more` bytes for `t` within the budget, leaving out the biggest first.
    auto add = [&](Transfer& t, std::string&& more) {
        moved += more.size();
        // With a limit of 100, a holding 60 and b 30, 20 more for b would make 110. b would grow
        // to 50, a is bigger, so a is left out; total falls to 30 and b's part fits. On a tie with
        // the transfer being added to, that one goes, and its new bytes with it.
        while (total + more.size() > limits.bytes) {
            Transfer* biggest = &t;
            size_t biggestSize = t.bytes.size() + more.size();
            for (auto& other : transfers)
                if (&other != &t && other.state != State::leftOut && other.bytes.size() > biggestSize) {
                    biggest = &other;
                    biggestSize = other.bytes.size();
                }
            leave(*biggest);
            if (biggest == &t) return;
        }
        total += more.size();
        if (t.bytes.empty()) t.bytes = std::move(more);
        else t.bytes += more;
    };
    auto pending = [&] {
        return std::any_of(transfers.begin(), transfers.end(),
                           [](const Transfer& t) { return t.state == State::asked || t.state == State::incremental; });
    };
    // At the deadline the loop just ends: what is done is kept, what is still under way is not.
    for (XEvent e; pending() && nextEvent(d, e, deadline);) {
        if (e.type == SelectionNotify) {
            for (auto& t : transfers) {
                if (t.state != State::asked || t.target != e.xselection.target) continue;
                if (e.xselection.property == None) {
                    t.state = State::leftOut;  // refused
                    break;
                }
                if (e.xselection.property != t.property) continue;
                auto p = take(d, w, t.property, limits.bytes);
                if (p.type == incrAtom) {
                    t.state = State::incremental;  // deleting the property asked for the first part
                } else if (!p.whole) {
                    leave(t);
                } else {
                    // Marked done before add(), which may change it to leftOut; the other way
                    // round a dropped target would come out as done and empty.
                    t.state = State::done;
                    add(t, std::move(p.bytes));
                }
                break;
            }
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyNewValue) {
            for (auto& t : transfers) {
                if (t.property != e.xproperty.atom) continue;
                // While still asked, the property is left for the SelectionNotify to handle. Once
                // left out, it is not read, so the owner sees no deletion to answer with another
                // part.
                if (t.state != State::incremental) break;
                // Deleting the property asks for the next part; a part without bytes ends the
                // transfer.
                auto p = take(d, w, t.property, limits.bytes);
                if (!p.whole) leave(t);
                else if (p.bytes.empty()) t.state = State::done;
                else add(t, std::move(p.bytes));
                break;
            }
        }
    }
    XDestroyWindow(d, w);
    ClipboardSnapshot out;
    for (auto& t : transfers)
        if (t.state == State::done) out.emplace_back(std::move(t.name), std::move(t.bytes));
    transfers.clear();
    if (moved >= (1u << 20)) malloc_trim(0);
    return out;
}

ClipboardSnapshot asQtFormats(ClipboardSnapshot snapshot) {
    auto find = [&](const char* type) -> const std::string* {
        for (auto& [t, bytes] : snapshot)
            if (t == type) return &bytes;
        return nullptr;
    };
    std::optional<std::string> text;
    if (auto* utf8 = find("UTF8_STRING")) text = *utf8;
    else if (auto* plain = find("text/plain")) text = *plain;
    else if (auto* latin1 = find("STRING")) {
        text.emplace();
        for (unsigned char c : *latin1) {
            if (c < 0x80) {
                text->push_back(static_cast<char>(c));
            } else {
                // Latin-1 codes equal the Unicode ones, so two bytes are enough: 0xE9 gives 0xC0 |
                // 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
                text->push_back(static_cast<char>(0xC0 | (c >> 6)));
                text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    }
    ClipboardSnapshot out;
    bool textPlaced = false;
    for (auto& [type, bytes] : snapshot) {
        bool isText =
            type == "UTF8_STRING" || type == "STRING" || type == "TEXT" || type == "COMPOUND_TEXT" || type == "text/plain";
        if (isText) {
            // The text takes the place of the first text target: STRING, text/html, UTF8_STRING
            // becomes text/plain (with the UTF8_STRING bytes), text/html. With just TEXT or
            // COMPOUND_TEXT there is no text to place.
            if (text && !textPlaced) out.emplace_back("text/plain", std::move(*text));
            textPlaced = true;
            continue;
        }
        if (type == "PIXMAP" || type == "BITMAP") continue;
        out.emplace_back(std::move(type), std::move(bytes));
    }
    return out;
}

}  // namespace tarnwick
