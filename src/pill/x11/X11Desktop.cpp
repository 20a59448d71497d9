#include "pill/x11/X11Desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::x11 {

namespace {

Display* display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->display() : nullptr;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

bool running() { return display() != nullptr; }

bool compositorRunning() {
    Display* d = display();
    if (!d) return true;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, atom(d, name.c_str())) != None;
}

void markAsFloatingControl(QWidget* window, bool mapped) {
    Display* d = display();
    if (!d || !window) return;
    const Window w = Window(window->winId());
    const char* stateNames[] = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                "_NET_WM_STATE_ABOVE"};
    const Atom netState = atom(d, "_NET_WM_STATE"), netDesktop = atom(d, "_NET_WM_DESKTOP");
    const Window root = DefaultRootWindow(d);
    const unsigned long allDesktops = 0xFFFFFFFF;
    if (!mapped) {
        // Before mapping the client sets the properties itself (the window manager reads them on map).
        std::vector<Atom> states;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, netState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (type == XA_ATOM && format == 32) {
                auto* atoms = reinterpret_cast<Atom*>(data);
                states.assign(atoms, atoms + count);
            }
            XFree(data);
        }
        for (const char* name : stateNames) {
            const Atom a = atom(d, name);
            if (std::find(states.begin(), states.end(), a) == states.end()) states.push_back(a);
        }
        XChangeProperty(d, w, netState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                        int(states.size()));
        XChangeProperty(d, w, netDesktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    } else {
        // Once managed, changes go through client messages to the root window.
        auto send = [&](Atom type, long a0, long a1, long a2) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = type;
            e.xclient.format = 32;
            e.xclient.data.l[0] = a0;
            e.xclient.data.l[1] = a1;
            e.xclient.data.l[2] = a2;
            e.xclient.data.l[3] = 1;  // from a normal application
            XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        };
        constexpr long add = 1;
        send(netState, add, long(atom(d, stateNames[0])), long(atom(d, stateNames[1])));
        send(netState, add, long(atom(d, stateNames[2])), long(atom(d, stateNames[3])));
        send(netDesktop, long(allDesktops), 0, 0);
    }
    XFlush(d);
}

}  // namespace tarnwick::x11
