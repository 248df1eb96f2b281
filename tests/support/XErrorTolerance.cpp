#include "XErrorTolerance.h"

#include <X11/Xlib.h>

#include <dlfcn.h>

namespace testkit
{
namespace
{
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }
} // namespace

void tolerateXErrors()
{
    // The framework loads Xlib at run time rather than linking it, and so do we. The library
    // stays loaded for the life of the process, as it does for the framework.
    auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (xlib == nullptr)
        return;

    using SetErrorHandler = XErrorHandler (*) (XErrorHandler);

    if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
        setErrorHandler (ignoreXError);
}
} // namespace testkit
