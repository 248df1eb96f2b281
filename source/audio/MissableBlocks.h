#pragma once

namespace quarn::hosting
{
/** A target whose blocks may come back unprocessed: one that runs in a helper process and did
    not answer in time. The audio path then plays what the host would hear with the target
    bypassed: the input delayed by the latency the target reported, so that a missed block never
    shifts the audio. Audio thread, right after the block. */
class MissableBlocks
{
public:
    virtual ~MissableBlocks() = default;

    /** Whether the block just processed went without the target. */
    virtual bool lastBlockWentWithoutTarget() const noexcept = 0;
};
} // namespace quarn::hosting
