#pragma once

#include <chrono>

namespace quarn::isolation
{
/** In the helper: when a fatal signal comes (a bad memory access, an illegal instruction, a
    division by zero, an abort, a trap, or the kernel's SIGXCPU for a real-time thread that ran
    past its limit without a pause), writes where it happened to a descriptor our plug-in reads,
    and lets the signal end the process as it would have.

    What is written is raw, for CrashReport to read: first what needs no unwinding (the signal,
    the faulting address, the crashing thread's program counter and stack pointer, and the
    process's memory map), then the return addresses of its stack, then a last line that says
    the report is complete. The stack is walked by StackWalk with the modules' call frame
    information read through a system call, never with backtrace() or the system's unwinder,
    whose locks (the loader's, libgcc's) the crash may have left taken: every report comes,
    and it ends.

    One report at a time: a thread that crashes while another one reports waits, asleep, for
    the process to end with the first one's signal. The handler does only what is safe in a
    signal handler, on a stack of its own on the threads that have one, so that a stack
    overflow is reported too; a real-time thread is put back to normal scheduling first, so that
    writing the report neither starves the machine nor meets the real-time limit's hard end.
*/
namespace CrashReporter
{
    /** Installs the handlers, writing to `descriptor` (closed on exec, so that the target's own
        child processes do not get it), and gives the calling thread a stack for them. Before
        any thread of the target's starts. */
    void install (int descriptor);

    /** Gives the calling thread a stack for the handlers, until it ends: for a thread that
        runs the target's code and may overflow its own stack. */
    void giveThisThreadAHandlerStack();

    /** The limit a real-time thread runs for without a pause before the kernel sends SIGXCPU
        (RLIMIT_RTTIME's soft limit), for the report to say how long the thread ran. */
    void setRealtimeLimit (std::chrono::microseconds limit) noexcept;
} // namespace CrashReporter
} // namespace quarn::isolation
