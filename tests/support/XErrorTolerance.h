#pragma once

namespace testkit
{
/** Makes X protocol errors non-fatal in this process, as they are in a real host.

    The framework installs its forgiving X error handler only in standalone applications, and
    a test runner is not one, so Xlib's default handler stays in place and exits the process
    on the first error. Editors routinely cause harmless ones, for example by naming window
    manager atoms that a simple window manager never created. Call before opening an editor;
    does nothing where there is no Xlib. */
void tolerateXErrors();
} // namespace testkit
