// Owns the CLIPBOARD selection for the desktop tests, as another program would, offering
// each given type with a file's bytes:
//   tarnwick-test-clipowner [--on-input] TYPE=FILE...
// A type given as TYPE=- is offered but never answered; TYPE=+N is N bytes made up. With
// --when-all-asked no type is answered until every one has been asked for.
// With --on-input it takes the selection only after reading a line. Prints "ready" once it
// owns the selection; exits when another client takes it, or after
// 60 s at the latest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// Exit codes tell the starter what failed: 1 no X display, 2 an argument without an equals sign, 3
// ownership not gained, 4 no input line with --on-input. Losing the selection or reaching the time
// limit ends with 0.
int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    struct Offer {
        Atom atom;
        std::string bytes;
        bool silent = false;  // never answered
    };
    std::vector<Offer> offers;
    bool onInput = false;
    bool whenAllAsked = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--when-all-asked") {
            whenAllAsked = true;
            continue;
        }
        if (arg == "--on-input") {
            onInput = true;
            continue;
        }
        // Only the first equals sign splits, so text/plain=/tmp/a=b offers text/plain from the
        // file /tmp/a=b.
        auto eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        Atom atom = XInternAtom(d, arg.substr(0, eq).c_str(), False);
        std::string what = arg.substr(eq + 1);
        if (what == "-") {
            offers.push_back({atom, "", true});
            continue;
        }
        if (!what.empty() && what[0] == '+') {
            std::string made(std::strtoull(what.c_str() + 1, nullptr, 10), '\0');
            // Must stay the same formula as madeUp() in ClipboardSamples.h, which builds the
            // expected bytes. Values wrap at 256: index 0 gives 3, index 1 gives 10, index 37
            // gives 262, stored as 6.
            for (size_t i = 0; i < made.size(); ++i) made[i] = static_cast<char>((i % 65536) * 7 + 3);
            offers.push_back({atom, std::move(made)});
            continue;
        }
        std::ifstream in(what, std::ios::binary);
        offers.push_back({atom, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom timestamp = XInternAtom(d, "TIMESTAMP", False);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Has to come before the property write below: without this mask no PropertyNotify arrives and
    // the loop that waits for it never ends.
    XSelectInput(d, w, PropertyChangeMask);
    // ClipOwner::take() writes the line that ends this wait. Without --on-input that line simply
    // stays unread.
    if (onInput) {
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 4;
    }
    // A server timestamp for the ownership, from a property change.
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent ev;
    do XNextEvent(d, &ev);
    while (ev.type != PropertyNotify);
    Time when = ev.xproperty.time;
    XSetSelectionOwner(d, clipboard, w, when);
    // The server ignores a claim older than the selection's last change and reports no error, so
    // ownership is confirmed by asking.
    if (XGetSelectionOwner(d, clipboard) != w) return 3;
    std::puts("ready");
    // Standard output is block buffered when it is a pipe, so without the flush the waiting test
    // would not see the line.
    std::fflush(stdout);

    auto answer = [&](const XSelectionRequestEvent& req) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        // None means refused. It stays so unless a branch below stores data, which is how a type
        // that was not offered gets its answer.
        reply.xselection.property = None;
        // Older clients may send no property; the convention is then to store the data under the
        // target's own name.
        Atom property = req.property == None ? req.target : req.property;
        if (req.target == targets) {
            // Silent types are listed too, so a client asks for them and meets the missing answer.
            // Two offers give a list of four atoms.
            std::vector<Atom> list{targets, timestamp};
            for (auto& o : offers) list.push_back(o.atom);
            XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = property;
        } else if (req.target == timestamp) {
            // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a
            // 32-bit variable would not do here.
            long t = static_cast<long>(when);
            XChangeProperty(d, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
            reply.xselection.property = property;
        }
        bool silent = false;
        if (req.target != targets && req.target != timestamp) {
            for (auto& o : offers) {
                if (o.atom != req.target) continue;
                if (o.silent) {
                    silent = true;
                    break;
                }
                XChangeProperty(d, req.requestor, property, o.atom, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(o.bytes.data()), static_cast<int>(o.bytes.size()));
                reply.xselection.property = property;
            }
        }
        // Not even a refusal is sent, so the requestor is left to its own time limit.
        if (silent) return;
        XSendEvent(d, req.requestor, False, 0, &reply);
        XFlush(d);
    };
    std::vector<XSelectionRequestEvent> held;
    std::set<Atom> asked;
    time_t end = time(nullptr) + 60;
    while (time(nullptr) < end) {
        // XPending also counts events Xlib has already read from the socket; polling alone could
        // sleep while one is queued. The 500 ms cap lets the loop look at its end time again.
        if (!XPending(d)) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 500);
            continue;
        }
        XNextEvent(d, &ev);
        if (ev.type == SelectionClear) return 0;
        if (ev.type != SelectionRequest) continue;
        auto& req = ev.xselectionrequest;
        // The list of types is answered at once even with --when-all-asked, since a client needs
        // it to know what to ask for.
        if (!whenAllAsked || req.target == targets || req.target == timestamp) {
            answer(req);
            continue;
        }
        // Stored as a copy, because the next XNextEvent overwrites ev.
        held.push_back(req);
        // A set, so repeats count once: with three offers, requests for A, A and B are held, and C
        // releases all four. The set is not emptied afterwards, so later requests are answered as
        // they arrive.
        asked.insert(req.target);
        if (asked.size() < offers.size()) continue;
        for (auto& r : held) answer(r);
        held.clear();
    }
    return 0;
}
