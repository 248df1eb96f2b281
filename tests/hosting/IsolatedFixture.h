#pragma once

#include "isolated/IsolatedInstance.h"
#include "support/LifecycleFixture.h"
#include "support/RealtimeThread.h"

#include <csignal>

namespace testkit
{
/** What a block plays once the target is gone, or while it goes without it: the input of an
    effect, an instrument's silence. */
constexpr float playedWithoutTarget = quarn::isInstrumentBuild ? 0.0f : 0.25f;

inline bool processExists (int pid)
{
    return ::kill (pid, 0) == 0;
}

/** A processor with ISOLATE on, prepared, whose blocks run on a thread as a host's audio thread
    runs them (see RealtimeThread). Offline at first: blocks wait for the helper as an offline
    render's do, so that what they play does not depend on how busy the machine is. */
class IsolatedFixture : public Lifecycle
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->setIsolated (true);
        processor->setNonRealtime (true);
        processor->prepareToPlay (48000.0, 64);
    }

    /** Plays in real time from now on, prepared for `blockSize` samples at 48 kHz. */
    void playInRealTime (int blockSize = 64)
    {
        processor->setNonRealtime (false);
        processor->prepareToPlay (48000.0, blockSize);
    }

    /** Loads a bundle with `attributes` and a level parameter the target plays, at 0.25: always
        (`audio` "parameter"), or while a note is held ("notes"). */
    TestBundle& loadPlaying (const juce::String& attributes = {}, const juce::String& audio = "parameter")
    {
        auto& bundle = makeBundle (configWithParameters ({ "gain", "tone" }, "audio=\"" + audio + "\" levelParameter=\"gain\" " + attributes));
        EXPECT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().failureReason;
        processor->getAudioPath().skipFadeIn();
        return bundle;
    }

    /** A block of `samples`, with `midi` in and, after it, what came out. */
    juce::AudioBuffer<float> runBlock (int samples, juce::MidiBuffer& midi, float input = 0.25f)
    {
        auto buffer = filled (quarn::isInstrumentBuild ? 2 : 4, samples, input);
        audioThread.run ([&] { processor->processBlock (buffer, midi); });
        return buffer;
    }

    juce::AudioBuffer<float> runBlock (int samples = 64, float input = 0.25f)
    {
        juce::MidiBuffer midi;
        return runBlock (samples, midi, input);
    }

    quarn::hosting::IsolatedInstance& isolatedTarget() const
    {
        return dynamic_cast<quarn::hosting::IsolatedInstance&> (*processor->hostedInstance());
    }

    /** Plays blocks a few milliseconds apart, letting the message thread run between them, for
        `milliseconds`; how many of them the target played. */
    int playInRealTimeFor (juce::uint32 milliseconds)
    {
        int played = 0;

        for (const auto end = juce::Time::getMillisecondCounter() + milliseconds; juce::Time::getMillisecondCounter() < end;)
        {
            played += runBlock().getSample (0, 10) != playedWithoutTarget ? 1 : 0;
            pumpFor (5);
        }

        return played;
    }

    RealtimeThread audioThread;
};
} // namespace testkit
