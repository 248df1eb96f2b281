#pragma once

#include "isolation/FrameLookUp.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace quarn::hosting
{
/** Turns where a target crashed into the lines a developer acts on: the faulting address and
    the target's frames with their functions and source lines.

    Looking frames up in a build with debug information takes addr2line a good part of a
    second, so the status says "Target crashed" at once and this finishes the reason on a
    thread shared by every instance, one crash after the other. The frames' modules are opened
    before describe() returns, so the private copy they came from may be deleted meanwhile.

    Nothing here waits for that thread: a lookup whose describer has gone finishes, and its
    lines are dropped; one that had not started yet does not start. Only when this library is
    unloaded does its end stop the lookup under way (ending its addr2line) and wait for that,
    so that no thread runs this library's code once it is gone. Message thread.
*/
class CrashDescriber
{
public:
    CrashDescriber() = default;
    ~CrashDescriber();

    /** Looks up `report`'s frames, those of modules inside `targetCopy` counting as the
        target's, and calls `onDescribed` with the lines on the message thread, unless this is
        gone by then. The target's modules are named as in `targetBundle`, the build the copy
        was made from, since that is the file a developer looks an offset up in. */
    void describe (const isolation::CrashReport& report, const juce::File& targetCopy, const juce::File& targetBundle,
                   std::function<void (const juce::StringArray&)> onDescribed);

    /** The same with the frames' modules opened already: for a crash that was found where they
        could still be opened, whose copy has gone since. */
    void describe (const isolation::CrashReport& report, isolation::OpenedModules modules, const juce::File& targetCopy,
                   const juce::File& targetBundle, std::function<void (const juce::StringArray&)> onDescribed);

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (CrashDescriber)
};
} // namespace quarn::hosting
