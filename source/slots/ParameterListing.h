#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarn::hosting
{
/** What a DAW reads of a target's parameter, beyond what the framework's parameter interface
    tells (isAutomatable()), to decide whether to list it for automation: the VST3 flags
    kIsHidden and kIsProgramChange. DAWs list neither, and so the slots bind neither. */
struct ParameterListing
{
    bool hidden = false;        ///< for the plug-in's own use: other frameworks expose MIDI controllers so
    bool programChange = false; ///< chooses the plug-in's program, as a host's program list does

    bool isListed() const noexcept { return ! hidden && ! programChange; }
};

/** Implemented by a parameter that stands for a target's parameter in another process, and
    knows its listing from there. */
class KnowsItsListing
{
public:
    virtual ~KnowsItsListing() = default;
    virtual ParameterListing getListing() const = 0;
};

/** The listing of `parameter`: its own where it knows it, else what the framework's VST3
    hosting has of it (nothing hidden for a parameter the hosting did not make). Message
    thread: it may ask the target's edit controller. */
ParameterListing listingOf (const juce::AudioProcessorParameter& parameter);
} // namespace quarn::hosting
