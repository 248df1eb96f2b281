// What a helper cannot carry or use says so, where a user sees it: a state too large to come
// out of it, a shared region it cannot work in.

#include "IsolatedFixture.h"

#include "HelperAtHand.h"

namespace
{
using namespace testkit;
using namespace quarn::hosting;
using namespace quarn::isolation;

class IsolatedLimits : public IsolatedFixture
{
};

TEST_F (IsolatedLimits, AStateTooLargeToComeOutOfItsHelperSaysSoAndTheTargetPlaysOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "instrumented, the framework takes longer than a state request's allowance to wrap a state this large";
#endif
    // A state past what a message may carry, as one that keeps samples in it can have.
    auto& large = makeBundle (configWithParameters ({ "gain", "tone" }, "audio=\"parameter\" levelParameter=\"gain\" extraStateBytes=\""
                                                                           + juce::String ((int) ControlChannel::maxPayloadBytes + (1 << 20)) + "\""));
    ASSERT_TRUE (processor->load (large.getBundle(), nullptr, false)) << processor->getWindowState().failureReason;

    ASSERT_TRUE (pumpUntil ([&] { return processor->getWindowState().statusIsError; }, 30000));
    EXPECT_EQ (processor->getWindowState().statusText, "Target state too large: " + large.getBundle().getFileName())
        << processor->getWindowState().failureReason;
    EXPECT_TRUE (processor->getWindowState().failureReason.matchesWildcard ("Its state has * MB, more than the 256 MB a state can carry out of its helper*", false))
        << processor->getWindowState().failureReason;
    EXPECT_NE (processor->hostedInstance(), nullptr) << "the target plays on";
    EXPECT_FALSE (isolatedTarget().hasFailed()) << "it answered: it is not taken for a helper that stopped responding";
}

TEST_F (IsolatedLimits, AHelperThatCannotWorkInTheMemoryItIsGivenSaysWhyInsteadOfPlayingNothing)
{
    // Asked to prepare with no region at all, which is what a region it cannot map comes to.
    auto& bundle = makeBundle (configWithParameters ({ "gain" }), {}, BuiltTarget::effect);
    auto session = startHelperWithTargetMade (bundle.getBundle());
    ASSERT_NE (session, nullptr);

    MessageWriter writer;
    write (writer, Preparation { 48000.0, 64, false });
    const auto answer = session->request (MessageType::prepare, writer.take(), juce::RelativeTime::seconds (10));
    ASSERT_EQ (answer.outcome, ControlChannel::Outcome::done);
    MessageReader reader (answer.payload);
    const auto prepared = readPrepared (reader);
    ASSERT_TRUE (reader.isValid());
    EXPECT_FALSE (prepared.blocksFlow) << "no blocks can flow, and the helper says so";
    EXPECT_EQ (prepared.whyNoBlocks, "It could not map the shared memory for its blocks: No descriptor to map");
}
} // namespace
