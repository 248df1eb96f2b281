#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::isolation
{
/** The SCHED_FIFO priorities to ask for, in turn, for a thread that wants `wanted`: `wanted`
    itself, no higher than the system's maximum `systemMaximum`, which a process with
    CAP_SYS_NICE gets, then the highest that `rtprioLimit` (the process's RLIMIT_RTPRIO, soft)
    lets a process without it set. Empty when there is nothing to ask for. */
std::vector<int> fifoPrioritiesToAsk (int wanted, int systemMaximum, std::uint64_t rtprioLimit);

/** How long a real-time thread of the helper may run without a pause (RLIMIT_RTTIME): past
    `soft` the kernel sends SIGXCPU, which the crash reporter reports as a hang where the thread
    was; past `hard`, SIGKILL, for a thread whose SIGXCPU cannot be handled. */
struct RunLimit
{
    std::chrono::microseconds soft, hard;
};

/** The limit to set, within the hard limit the process has now (`currentHard`; UINT64_MAX for
    none), which only a privileged process may raise, and within the most rtkit accepts when it
    is to be asked (`rtkitMaximum`): it refuses a process whose hard limit is higher. */
RunLimit chooseRunLimit (std::uint64_t currentHard, std::optional<std::chrono::microseconds> rtkitMaximum);

//==============================================================================
/** Real-time scheduling for the calling thread, as a host gives its audio thread: SCHED_FIFO at
    the highest priority up to the one wanted that the system allows this process; where it
    refuses, what rtkit grants (SCHED_RR, at its own maximum priority), asked over D-Bus.

    Before asking, it bounds how long a real-time thread of the process may run without a pause
    (RLIMIT_RTTIME, see chooseRunLimit()): a target that loops for ever in its block then ends
    in a fraction of a second instead of keeping a core to itself until it is ended as hung.
    rtkit, too, grants nothing to a process without that bound.

    Every function is for the thread whose scheduling it is: it asks for itself. */
class RealtimeScheduling
{
public:
    /** What the helper's block thread wants: as high as a host's audio thread, as a rule. */
    static constexpr int wantedPriority = 70;

    /** Asks for real-time scheduling for the calling thread, setting RLIMIT_RTTIME first. May
        wait for rtkit's answer, within half a second. */
    RealtimeScheduling();

    bool isGranted() const noexcept { return granted; }

    /** What was granted ("SCHED_FIFO 70", "SCHED_RR 20 from rtkit"), or why nothing was. */
    const std::string& describe() const noexcept { return description; }

    /** The RLIMIT_RTTIME set for the process. */
    RunLimit getRunLimit() const noexcept { return runLimit; }

    /** Goes back to normal scheduling for a while (an offline render, whose blocks may take as
        long as they need without meeting the limit), or to what was granted. Resuming asks
        rtkit again when it was rtkit that granted it. */
    void pause() noexcept;
    void resume();

private:
    bool askDirectly (int priority) noexcept;
    bool askRealtimeKit();

    bool granted = false, fromRealtimeKit = false, paused = false;
    int priority = 0;
    std::uint64_t threadId = 0;
    RunLimit runLimit {};
    std::string description;
};
} // namespace quarn::isolation
