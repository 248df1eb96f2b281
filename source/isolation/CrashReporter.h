#pragma once

namespace quarn::isolation
{
/** In the helper: when a fatal signal comes (a bad memory access, an illegal instruction, a
    division by zero, an abort, a trap), writes where it happened to a descriptor our plug-in
    reads, and lets the signal end the process as it would have.

    What is written is raw, for CrashReport to read: the signal, the faulting address, the
    crashing thread's program counter and return addresses, and the process's memory map, so
    that our plug-in can name each frame's module. The handler does only what is safe in a
    signal handler (write, read, open of /proc), on a stack of its own on the threads that have
    one, so that a stack overflow is reported too.
*/
namespace CrashReporter
{
    /** Installs the handlers, writing to `descriptor`, and gives the calling thread a stack for
        them. Before any thread of the target's starts. */
    void install (int descriptor);

    /** Gives the calling thread a stack for the handlers, until it ends: for a thread that
        runs the target's code and may overflow its own stack. */
    void giveThisThreadAHandlerStack();
} // namespace CrashReporter
} // namespace quarn::isolation
