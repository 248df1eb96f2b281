/*
 * Holds one chunk under a lock and numbers each arrival, handing out deep copies.
 */
#include "ParkedChunk.h"

namespace quarn::hosting
{
void ParkedChunk::park (std::unique_ptr<juce::XmlElement> chunk)
{
    const quarn::ScopedLock scope (lock);
    parked = std::move (chunk);
    ++latestSerial;
}

ParkedChunk::Copy ParkedChunk::copy() const
{
    const quarn::ScopedLock scope (lock);
    return { parked != nullptr ? std::make_unique<juce::XmlElement> (*parked) : nullptr, latestSerial };
}

void ParkedChunk::applied (juce::uint64 serial)
{
    const quarn::ScopedLock scope (lock);

    // If chunk 2 is parked while a copy of chunk 1 is being applied, applied (1) finds serial 2
    // and leaves it.
    if (latestSerial == serial)
        parked.reset();
}

bool ParkedChunk::isEmpty() const
{
    const quarn::ScopedLock scope (lock);
    return parked == nullptr;
}
} // namespace quarn::hosting
