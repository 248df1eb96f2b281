#pragma once

#include "threads/ThreadSafety.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace quarn::hosting
{
/** The latest state chunk a host gave, from the moment it arrives on the host's thread until
    the message thread has applied it; what a save meanwhile gives back.

    Threads: any; everything here takes the chunk's own lock, which is never held while
    anything else is called, so it may be taken with any other lock held or none.
*/
class ParkedChunk
{
public:
    /** A copy of the parked chunk (null: none) and which chunk it was. */
    struct Copy
    {
        std::unique_ptr<juce::XmlElement> chunk;
        juce::uint64 serial = 0;
    };

    /** Parks `chunk` in place of any earlier one: only the latest chunk is applied. */
    void park (std::unique_ptr<juce::XmlElement> chunk);

    Copy copy() const;

    /** The chunk with `serial` has been applied: it is dropped, unless a newer one came
        meanwhile, which waits for its own turn. */
    void applied (juce::uint64 serial);

    bool isEmpty() const;

private:
    quarn::Mutex lock;
    std::unique_ptr<juce::XmlElement> parked QUARN_GUARDED_BY (lock);
    juce::uint64 latestSerial QUARN_GUARDED_BY (lock) = 0;
};
} // namespace quarn::hosting
