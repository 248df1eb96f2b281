// The framework looks up the window-manager protocol atoms only once, when it first opens the
// display, and only if they already exist; it then uses them unchecked when it creates a
// window. A bare X server (or one whose window manager failed to start) has none of them, and
// the first window a test shows would end the process with an X error. Interning them before
// main() runs makes the kit's window tests independent of which window manager is running.
// The connection stays open until exit: a server without clients resets and forgets atoms.

#include <X11/Xlib.h>

#include <initializer_list>

namespace
{
struct ProtocolAtoms
{
    ProtocolAtoms()
        : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE" })
            XInternAtom (display, name, False);

        XFlush (display);
    }

    ~ProtocolAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display;
};

const ProtocolAtoms protocolAtoms;
} // namespace
