// The framework's own connection needs its X declarations, which it only offers when asked first.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testkit
{
namespace
{
    // A window may go while the tree is walked (a helper's, as its process ends), or be gone
    // when asked about: the error that gives on the walk's own connection means only that.
    // Errors on any other connection go on to the handler there was.
    Display* walking = nullptr;
    XErrorHandler previousHandler = nullptr;

    int ignoreErrorsOfTheWalk (Display* display, XErrorEvent* error)
    {
        if (display == walking)
            return 0;

        return previousHandler != nullptr ? previousHandler (display, error) : 0;
    }

    /** The process of the connection that owns `window`'s id, or -1. */
    int ownerOf (Display* display, Window window)
    {
        XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
        long count = 0;
        XResClientIdValue* values = nullptr;
        int pid = -1;

        if (XResQueryClientIds (display, 1, &spec, &count, &values) != Success)
            return pid;

        for (long i = 0; i < count && pid < 0; ++i)
            pid = XResGetClientPid (&values[i]);

        XResClientIdsDestroy (count, values);
        return pid;
    }

    void collect (Display* display, Window window, std::vector<SeenWindow>& found)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int childCount = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &childCount) == 0)
            return;

        found.push_back ({ window, ownerOf (display, window) });

        for (unsigned int i = 0; i < childCount; ++i)
            collect (display, children[i], found);

        XFree (children);
    }

    /** Runs `walk` over a connection of its own, errors on it ignored. */
    template <typename Walk>
    void withOwnConnection (Walk&& walk)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        walking = display;
        previousHandler = XSetErrorHandler (ignoreErrorsOfTheWalk);
        walk (display);
        XSync (display, False);
        XSetErrorHandler (previousHandler);
        walking = nullptr;
        XCloseDisplay (display);
    }
} // namespace

std::vector<SeenWindow> windowsAtAndBelow (unsigned long window)
{
    std::vector<SeenWindow> found;
    withOwnConnection ([&] (Display* display) { collect (display, window, found); });
    return found;
}

int windowsStillThere (const std::vector<SeenWindow>& windows)
{
    int there = 0;

    withOwnConnection ([&] (Display* display)
    {
        for (const auto& window : windows)
        {
            XWindowAttributes attributes;
            const auto exists = XGetWindowAttributes (display, window.id, &attributes) != 0;
            there += exists && ownerOf (display, window.id) == window.ownerPid ? 1 : 0;
        }
    });

    return there;
}

int windowsShownBelow (unsigned long window)
{
    int shown = 0;

    withOwnConnection ([&] (Display* display)
    {
        std::vector<SeenWindow> below;
        collect (display, window, below);

        for (const auto& seen : below)
        {
            XWindowAttributes attributes;

            if (seen.id != window && XGetWindowAttributes (display, seen.id, &attributes) != 0
                && attributes.map_state == IsViewable)
                ++shown;
        }
    });

    return shown;
}

std::vector<WindowPlace> placesMappedBelow (unsigned long window)
{
    std::vector<WindowPlace> places;

    withOwnConnection ([&] (Display* display)
    {
        std::vector<SeenWindow> below;
        collect (display, window, below);

        for (const auto& seen : below)
        {
            XWindowAttributes attributes;
            int x = 0, y = 0;
            Window child = 0;

            if (seen.id != window && XGetWindowAttributes (display, seen.id, &attributes) != 0 && attributes.map_state != IsUnmapped
                && XTranslateCoordinates (display, seen.id, window, 0, 0, &x, &y, &child) != 0)
                places.push_back ({ x, y, attributes.width, attributes.height });
        }
    });

    return places;
}

void waitForOurXRequests()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        juce::X11Symbols::getInstance()->xSync (display, False);
}

void raiseClickAndType (unsigned long window, int x, int y)
{
    withOwnConnection ([&] (Display* display)
    {
        // The window manager's frame around ours is the child of the root to raise.
        Window root = 0, parent = 0, *children = nullptr, topLevel = window;
        unsigned int childCount = 0;

        for (auto at = (Window) window; XQueryTree (display, at, &root, &parent, &children, &childCount) != 0; at = parent)
        {
            XFree (children);
            topLevel = at;

            if (parent == root)
                break;
        }

        XRaiseWindow (display, topLevel);
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, 20);
        const auto key = XKeysymToKeycode (display, XK_k);
        XTestFakeKeyEvent (display, key, True, 100);
        XTestFakeKeyEvent (display, key, False, 20);
        XFlush (display);
    });
}
} // namespace testkit
