// A target under development asks its host to restart when its buses or its latency change.
// The processor prepares it again itself, under its own locks and through its own bus
// negotiation, and reports the new latency, rather than leaving it to the framework's hosting.

#include "support/LifecycleFixture.h"

namespace
{
using quarn::isInstrumentBuild;
using testkit::Lifecycle;

class TargetRestart : public Lifecycle
{
public:
    void SetUp() override
    {
        Lifecycle::SetUp();
        processor->prepareToPlay (48000.0, 64);
    }

    void load (const juce::String& restart, const juce::String& name = "Restarting")
    {
        auto& bundle = makeBundle ("<testtarget audio=\"dc\" dcLevel=\"0.5\" restartAfterMs=\"200\" " + restart + "/>", name);
        ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    }
};

TEST_F (TargetRestart, AChangeOfBusesIsNegotiatedAgainAndALayoutRefusedNowIsSaid)
{
    load ("restart=\"io\" refuseAfterRestart=\"true\"");

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getWindowState().statusIsError; }, 5000))
        << "the target now refuses the layout it runs with, and nobody said so";
    EXPECT_TRUE (processor->getWindowState().statusText.startsWith ("Bus layout refused by Restarting")) << processor->getWindowState().statusText;
    EXPECT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_FALSE (processor->getTargetHost().getWaitingState().isEmpty()) << "its state waits for the next build";
}

TEST_F (TargetRestart, AChangeOfBusesOrAReloadPreparesTheTargetAgainAndItRunsOn)
{
    const char* restarts[] { "restart=\"io\"", "restart=\"reload\"", "restart=\"io reload\"" };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (restarts[i]);
        load (restarts[i], "Restarting " + juce::String (i));
        auto* instance = processor->hostedInstance();

        // Our own preparation fades the target in again; it is the only one that does.
        processor->getAudioPath().skipFadeIn();
        ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getAudioPath().getSnapshot().fadeInRemaining > 0; }, 5000));

        EXPECT_EQ (processor->hostedInstance(), instance);
        EXPECT_TRUE (processor->getAudioPath().isLayoutAccepted());
        EXPECT_DOUBLE_EQ (processor->hostedInstance()->getSampleRate(), 48000.0);
        processor->getAudioPath().skipFadeIn();
        EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f);
    }
}

TEST_F (TargetRestart, ANewLatencyIsReportedWithTheBypassLineSizedToIt)
{
    load ("latencyAfterRestart=\"128\" restart=\"latency\"");

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getLatencySamples() == 128; }, 5000));

    if constexpr (! isInstrumentBuild)
    {
        EXPECT_EQ (processor->getAudioPath().getSnapshot().bypassDelaySamples, 128);
    }
}
} // namespace
