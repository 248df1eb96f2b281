// Part of the mended copy of the framework's juce_linux_XWindowSystem.cpp (see
// cmake/JuceMends.cmake), included inside namespace juce ahead of the tree walks.
//
// The walks ask the server about windows of other clients, such as the window manager's frame
// around a window or a host's own windows, and one of them may go at any moment. A window gone
// during a walk ends the walk, as the top of the tree would, instead of reaching the process's
// X error handler, which in a plug-in is the host's. Only BadWindow, only on this connection and
// only on the thread asking is trapped; anything else goes on to the handler that was there.
namespace GoneWindowTrap
{
    static thread_local ::Display* trappedDisplay = nullptr;
    static std::atomic<XErrorHandler> handlerBefore { nullptr };

    static int handleError (::Display* display, XErrorEvent* error)
    {
        if (display == trappedDisplay && error->error_code == BadWindow)
            return 0;

        if (auto* handler = handlerBefore.load())
            return handler (display, error);

        return 0;
    }

    /** XQueryTree, answering 0 instead of raising an error when `window` is gone. */
    static int queryTree (::Display* display, ::Window window, ::Window* root, ::Window* parent,
                          ::Window** children, unsigned int* childCount)
    {
        trappedDisplay = display;
        handlerBefore = X11Symbols::getInstance()->xSetErrorHandler (handleError);

        // A round trip: any error it causes has reached the handler when it returns.
        const auto result = X11Symbols::getInstance()->xQueryTree (display, window, root, parent, children, childCount);

        X11Symbols::getInstance()->xSetErrorHandler (handlerBefore.load());
        trappedDisplay = nullptr;
        return result;
    }
} // namespace GoneWindowTrap
