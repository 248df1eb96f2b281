#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarn::isolation
{
/** rtkit, the system's broker of real-time scheduling for users without an rtprio limit
    (org.freedesktop.RealtimeKit1 on the D-Bus system bus). libdbus-1 is loaded when first
    needed, so that the helper runs where it is not installed; rtkit is then just not there.

    Each call makes a private connection to the bus and closes it, waiting for an answer no
    longer than its timeout. Any thread. */
namespace RealtimeKit
{
    struct Limits
    {
        int maxPriority = 0;                  ///< the highest priority it grants
        std::chrono::microseconds maxRunTime; ///< the highest RLIMIT_RTTIME (hard) it accepts
        std::string error;                    ///< why they are not known: no bus, no rtkit, no libdbus
    };

    /** What rtkit grants, as its properties say. */
    Limits queryLimits (std::chrono::milliseconds timeout);

    /** Has rtkit make `threadId` (a thread of this process, as gettid() names it) real-time at
        `priority`: empty when it did, otherwise why not, in rtkit's or D-Bus's words. */
    std::string makeThreadRealtime (std::uint64_t threadId, int priority, std::chrono::milliseconds timeout);
} // namespace RealtimeKit
} // namespace quarn::isolation
