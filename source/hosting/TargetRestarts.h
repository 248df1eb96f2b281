#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting (cmake/JuceMends.cmake): called on
    the message thread when a hosted plug-in asks its host to restart, before the framework acts
    on the request. Returns the flags the framework should still act on itself. */
extern int (*hostedRestartHandler) (AudioPluginInstance& instance, int flags);
} // namespace juce

namespace quarn::hosting
{
/** The restarts our targets ask for that the processor carries out itself: a change of their
    buses or a reload of their component, both of which mean preparing the target again. The
    framework would do that on its own, off our locks, without our bus negotiation and while our
    audio thread waits on the target's lock. Instead it leaves them here and goes on to tell the
    target's listeners (audioProcessorChanged), where the processor takes them up.

    Only targets that are followed are taken over, so that plug-ins hosted by anyone else in the
    process keep the framework's behaviour. Any thread.
*/
class TargetRestarts
{
public:
    /** From now on the restarts `target` asks for wait here. */
    static void follow (const juce::AudioProcessor& target);

    /** Forgets `target` and whatever it asked for. */
    static void forget (const juce::AudioProcessor& target);

    /** Keeps the restarts a followed `target` asked for some other way than through the
        framework: a target in a helper process asks through its helper. */
    static void ask (const juce::AudioProcessor& target, int flags);

    /** The restarts `target` asked for since the last call; 0 for none. */
    static int take (const juce::AudioProcessor& target);

    /** The restart that has the processor negotiate a target's buses again and prepare it. */
    static const int busesChanged;
};
} // namespace quarn::hosting
