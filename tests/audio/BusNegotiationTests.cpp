// How the target's buses are set to follow the processor's. The order of attempts is checked on
// an in-process stand-in that records every layout it is asked about; what real VST3 targets
// end up with is checked on configured copies of the test plug-ins.

#include "support/LayoutRecordingProcessor.h"
#include "audio/BusNegotiation.h"
#include "plugin/MarrowickProcessor.h"
#include "support/LoadedTarget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using testkit::BuiltTarget;
using testkit::BusCounts;
using testkit::describe;
using testkit::LayoutRecordingProcessor;
using testkit::layoutOf;

// Makes the case's label the last part of the test name. It works for any case type with a label
// member, and so serves both case structs here.
template <typename Case>
std::string labelOf (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}

//==============================================================================
struct NegotiationCase
{
    // Used as part of the test name and printed on failure. GoogleTest allows only letters, digits
    // and underscores there, and each label must be unique within its suite.
    const char* label;
    // Channels per bus, inputs first, then outputs. { { 2, 1 }, { 2 } } is a stereo main input, a
    // mono second input and a stereo output. A 0 is a bus that exists but is disabled, while {} is
    // a side with no buses at all.
    BusCounts processor;
    // The layout the target starts in, which it is also expected to keep when it accepts no
    // request.
    BusCounts target;
    std::vector<BusCounts> accepted;
    // The complete list of requests in order, repeats included. It is compared as a whole, so one
    // request too many fails the case just as a missing one does.
    std::vector<std::string> expectedRequests;
    // True means that the target can be used, not that it accepted a request: an instrument that
    // refuses everything may still run in its own layout.
    bool expectedResult;
    BusCounts expectedLayout;
};

// Lets GoogleTest print a case by its label; without it, a failure would show the struct's raw
// bytes.
std::ostream& operator<< (std::ostream& stream, const NegotiationCase& negotiationCase)
{
    return stream << negotiationCase.label;
}

/** Runs one negotiation between stand-ins and checks every request, the result and the
    layout the target is left with. */
template <typename Negotiate>
void checkNegotiation (const NegotiationCase& negotiationCase, Negotiate negotiate)
{
    const LayoutRecordingProcessor processor (negotiationCase.processor);
    LayoutRecordingProcessor target (negotiationCase.target);
    ASSERT_EQ (describe (processor.getBusesLayout()), describe (layoutOf (negotiationCase.processor)));
    ASSERT_EQ (describe (target.getBusesLayout()), describe (layoutOf (negotiationCase.target)));

    for (const auto& counts : negotiationCase.accepted)
        target.accepted.push_back (layoutOf (counts));

    // Has to come first: the checks after it read what the negotiation left in the target.
    EXPECT_EQ (negotiate (processor, target), negotiationCase.expectedResult);
    EXPECT_EQ (target.describeAsked(), negotiationCase.expectedRequests);
    EXPECT_EQ (describe (target.getBusesLayout()), describe (layoutOf (negotiationCase.expectedLayout)));
    // The text form shows only channel counts. This compares the channel sets themselves, so two
    // layouts that read alike but differ in channel type are told apart.
    EXPECT_TRUE (target.getBusesLayout() == layoutOf (negotiationCase.expectedLayout));
}

//==============================================================================
class InstrumentBusNegotiation : public ::testing::TestWithParam<NegotiationCase>
{
};

// Output is the outer choice and input the inner one. The processor's own width comes first, then
// the other of mono and stereo, and for inputs no input comes last. Each pair is asked twice,
// first with the further buses off and then with those buses as the target has them. Two outputs
// times three inputs times two attempts make twelve requests. If all are refused, the target keeps
// its layout and is accepted as long as its main output has channels.
TEST_P (InstrumentBusNegotiation, TriesThePairsInOrderAndStopsAtTheFirstAccepted)
{
    checkNegotiation (GetParam(), [] (const auto& processor, auto& target)
                      { return quarn::hosting::configureInstrumentBuses (processor, target); });
}

// A target in quadraphonic with extra buses enabled: no request equals its current layout, so
// the framework passes every request on to it.
const BusCounts quadTarget { { 4, 1 }, { 4, 2 } };

// The full order for a stereo processor and quadTarget. Each row is one input and output pair: on
// the left the further buses are off, on the right they keep the target's own 1 and 2 channels.
const std::vector<std::string> allTwelveRequests {
    "in 2 0 / out 2 0", "in 2 1 / out 2 2",
    "in 1 0 / out 2 0", "in 1 1 / out 2 2",
    "in 0 0 / out 2 0", "in 0 1 / out 2 2",
    "in 2 0 / out 1 0", "in 2 1 / out 1 2",
    "in 1 0 / out 1 0", "in 1 1 / out 1 2",
    "in 0 0 / out 1 0", "in 0 1 / out 1 2"
};

// Everything up to "in 0 0 / out 1 0". A target that accepts this eleventh request, the first
// attempt of the sixth pair, is not asked the twelfth. It copies from the list above and so must
// be defined after it.
const std::vector<std::string> firstElevenRequests (allTwelveRequests.begin(), allTwelveRequests.end() - 1);

// Some lists are shorter or repeat themselves. A processor without input, or a target without an
// input bus, leaves one input choice, so two outputs times two attempts give four requests. A
// target with no further buses is asked the same layout twice in a row, because both attempts then
// come out equal. A target without an output bus is refused before any request, and one whose
// output stays at 0 channels is refused after all of them.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    InstrumentBusNegotiation,
    ::testing::Values (
        NegotiationCase { "RefusingEverythingKeepsItsOwnLayout", BusCounts { { 2 }, { 2 } }, quadTarget, {}, allTwelveRequests, true, quadTarget },
        NegotiationCase { "OnlyMonoOutputWithoutInputIsTheSixthPair",
                          BusCounts { { 2 }, { 2 } },
                          quadTarget,
                          { BusCounts { { 0, 0 }, { 1, 0 } } },
                          firstElevenRequests,
                          true,
                          BusCounts { { 0, 0 }, { 1, 0 } } },
        NegotiationCase { "FirstPairAccepted",
                          BusCounts { { 2 }, { 2 } },
                          quadTarget,
                          { BusCounts { { 2, 0 }, { 2, 0 } } },
                          { "in 2 0 / out 2 0" },
                          true,
                          BusCounts { { 2, 0 }, { 2, 0 } } },
        NegotiationCase { "SecondAttemptKeepsFurtherBuses",
                          BusCounts { { 2 }, { 2 } },
                          quadTarget,
                          { BusCounts { { 2, 1 }, { 2, 2 } } },
                          { "in 2 0 / out 2 0", "in 2 1 / out 2 2" },
                          true,
                          BusCounts { { 2, 1 }, { 2, 2 } } },
        NegotiationCase { "MonoProcessorTriesMonoFirst",
                          BusCounts { { 1 }, { 1 } },
                          quadTarget,
                          {},
                          { "in 1 0 / out 1 0", "in 1 1 / out 1 2", "in 2 0 / out 1 0", "in 2 1 / out 1 2", "in 0 0 / out 1 0", "in 0 1 / out 1 2",
                            "in 1 0 / out 2 0", "in 1 1 / out 2 2", "in 2 0 / out 2 0", "in 2 1 / out 2 2", "in 0 0 / out 2 0", "in 0 1 / out 2 2" },
                          true,
                          quadTarget },
        NegotiationCase { "MixedProcessorLayout",
                          BusCounts { { 1 }, { 2 } },
                          quadTarget,
                          { BusCounts { { 2, 0 }, { 2, 0 } } },
                          { "in 1 0 / out 2 0", "in 1 1 / out 2 2", "in 2 0 / out 2 0" },
                          true,
                          BusCounts { { 2, 0 }, { 2, 0 } } },
        NegotiationCase { "ProcessorInputDisabledOffersNoInput",
                          BusCounts { { 0 }, { 2 } },
                          quadTarget,
                          {},
                          { "in 0 0 / out 2 0", "in 0 1 / out 2 2", "in 0 0 / out 1 0", "in 0 1 / out 1 2" },
                          true,
                          quadTarget },
        NegotiationCase { "ProcessorWithoutInputBusOffersNoInput",
                          BusCounts { {}, { 2 } },
                          quadTarget,
                          {},
                          { "in 0 0 / out 2 0", "in 0 1 / out 2 2", "in 0 0 / out 1 0", "in 0 1 / out 1 2" },
                          true,
                          quadTarget },
        NegotiationCase { "TargetWithoutInputBusKeepsNone",
                          BusCounts { { 2 }, { 2 } },
                          BusCounts { {}, { 4, 2 } },
                          { BusCounts { {}, { 1, 2 } } },
                          { "in / out 2 0", "in / out 2 2", "in / out 1 0", "in / out 1 2" },
                          true,
                          BusCounts { {}, { 1, 2 } } },
        NegotiationCase { "StereoTargetThatCannotChangeRunsInItsOwnLayout",
                          BusCounts { { 2 }, { 2 } },
                          BusCounts { { 4 }, { 2 } },
                          {},
                          { "in 2 / out 2", "in 2 / out 2", "in 1 / out 2", "in 1 / out 2", "in 0 / out 2", "in 0 / out 2",
                            "in 2 / out 1", "in 2 / out 1", "in 1 / out 1", "in 1 / out 1", "in 0 / out 1", "in 0 / out 1" },
                          true,
                          BusCounts { { 4 }, { 2 } } },
        NegotiationCase { "TargetWithoutOutputBusIsRefused", BusCounts { { 2 }, { 2 } }, BusCounts { { 2 }, {} }, {}, {}, false, BusCounts { { 2 }, {} } },
        NegotiationCase { "TargetLeftWithoutOutputChannelsIsRefused",
                          BusCounts { { 2 }, { 2 } },
                          BusCounts { {}, { 0, 2 } },
                          {},
                          { "in / out 2 0", "in / out 2 2", "in / out 1 0", "in / out 1 2" },
                          false,
                          BusCounts { {}, { 0, 2 } } }),
    labelOf<NegotiationCase>);

//==============================================================================
class EffectBusNegotiation : public ::testing::TestWithParam<NegotiationCase>
{
};

// Each request carries the processor's main input and output unchanged. Only the side-chain
// varies: first as the processor has it, then the other of mono and stereo, then disabled. If the
// processor offers no side-chain or the target has no bus for one, a single request is left.
// Unlike an instrument, an effect that accepts none of them is refused, and it stays in the layout
// it had.
TEST_P (EffectBusNegotiation, KeepsTheMainLayoutAndAdaptsOnlyTheSideChain)
{
    checkNegotiation (GetParam(), [] (const auto& processor, auto& target)
                      { return quarn::hosting::configureBuses (processor, target); });
}

// A mono target: no request for a stereo processor equals its current layout.
const BusCounts monoEffect { { 1, 1 }, { 1 } };

// The first case also accepts a stereo side-chain, yet only the mono one is asked for, because the
// processor's own layout wins. MainLayoutIsNeverAdapted offers { 1, 0 } and { 1, 1 } inputs, which
// would need a mono main input; the three requests all keep 2, so it ends in refusal.
// FurtherBusesDisabled goes from { 2, 2, 2 } to { 1, 1, 0 }, since buses after the side-chain are
// turned off. A target without a main input or without an output is refused without being asked.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    EffectBusNegotiation,
    ::testing::Values (
        NegotiationCase { "SideChainAsTheProcessorHasIt",
                          BusCounts { { 2, 1 }, { 2 } },
                          monoEffect,
                          { BusCounts { { 2, 1 }, { 2 } }, BusCounts { { 2, 2 }, { 2 } } },
                          { "in 2 1 / out 2" },
                          true,
                          BusCounts { { 2, 1 }, { 2 } } },
        NegotiationCase { "MonoSideChainBecomesStereo",
                          BusCounts { { 2, 1 }, { 2 } },
                          monoEffect,
                          { BusCounts { { 2, 2 }, { 2 } } },
                          { "in 2 1 / out 2", "in 2 2 / out 2" },
                          true,
                          BusCounts { { 2, 2 }, { 2 } } },
        NegotiationCase { "StereoSideChainBecomesMono",
                          BusCounts { { 2, 2 }, { 2 } },
                          monoEffect,
                          { BusCounts { { 2, 1 }, { 2 } } },
                          { "in 2 2 / out 2", "in 2 1 / out 2" },
                          true,
                          BusCounts { { 2, 1 }, { 2 } } },
        NegotiationCase { "RefusedSideChainIsDisabled",
                          BusCounts { { 2, 1 }, { 2 } },
                          monoEffect,
                          { BusCounts { { 2, 0 }, { 2 } } },
                          { "in 2 1 / out 2", "in 2 2 / out 2", "in 2 0 / out 2" },
                          true,
                          BusCounts { { 2, 0 }, { 2 } } },
        NegotiationCase { "MainLayoutIsNeverAdapted",
                          BusCounts { { 2, 1 }, { 2 } },
                          BusCounts { { 1, 1 }, { 2 } },
                          { BusCounts { { 1, 0 }, { 2 } }, BusCounts { { 1, 1 }, { 1 } } },
                          { "in 2 1 / out 2", "in 2 2 / out 2", "in 2 0 / out 2" },
                          false,
                          BusCounts { { 1, 1 }, { 2 } } },
        NegotiationCase { "MonoProcessorWithStereoSideChain",
                          BusCounts { { 1, 2 }, { 1 } },
                          BusCounts { { 2, 2 }, { 2 } },
                          { BusCounts { { 1, 2 }, { 1 } } },
                          { "in 1 2 / out 1" },
                          true,
                          BusCounts { { 1, 2 }, { 1 } } },
        NegotiationCase { "ProcessorSideChainDisabled",
                          BusCounts { { 2, 0 }, { 2 } },
                          monoEffect,
                          {},
                          { "in 2 0 / out 2" },
                          false,
                          monoEffect },
        NegotiationCase { "ProcessorWithoutSideChainBus",
                          BusCounts { { 2 }, { 2 } },
                          monoEffect,
                          { BusCounts { { 2, 0 }, { 2 } } },
                          { "in 2 0 / out 2" },
                          true,
                          BusCounts { { 2, 0 }, { 2 } } },
        NegotiationCase { "TargetWithoutSideChainBus",
                          BusCounts { { 2, 1 }, { 2 } },
                          BusCounts { { 1 }, { 1 } },
                          { BusCounts { { 2 }, { 2 } } },
                          { "in 2 / out 2" },
                          true,
                          BusCounts { { 2 }, { 2 } } },
        NegotiationCase { "FurtherBusesDisabled",
                          BusCounts { { 1, 1 }, { 1 } },
                          BusCounts { { 2, 2, 2 }, { 2, 2 } },
                          { BusCounts { { 1, 1, 0 }, { 1, 0 } } },
                          { "in 1 1 0 / out 1 0" },
                          true,
                          BusCounts { { 1, 1, 0 }, { 1, 0 } } },
        NegotiationCase { "GeneratorIsRefused", BusCounts { { 2, 1 }, { 2 } }, BusCounts { {}, { 2 } }, {}, {}, false, BusCounts { {}, { 2 } } },
        NegotiationCase { "TargetWithoutOutputIsRefused", BusCounts { { 2, 1 }, { 2 } }, BusCounts { { 2 }, {} }, {}, {}, false, BusCounts { { 2 }, {} } }),
    labelOf<NegotiationCase>);

//==============================================================================
struct RealTargetCase
{
    const char* label;
    // Which test plug-in to load. The test also uses it to choose between the instrument and the
    // effect negotiation.
    BuiltTarget target;
    // The XML text that sets up this copy of the plug-in. Its accept attributes can list several
    // channel counts separated by spaces, as in "1 2".
    const char* config;
    BusCounts processor;
    bool expectedResult;
    // Has to match the plug-in's actual buses: {} where it has no input bus, but { 2, 0 } where a
    // second bus exists and was turned off.
    BusCounts expectedLayout;
};

// Gives this case type the same readable output in failure messages as NegotiationCase has.
std::ostream& operator<< (std::ostream& stream, const RealTargetCase& realCase)
{
    return stream << realCase.label;
}

class RealTargetBusNegotiation : public ::testing::TestWithParam<RealTargetCase>
{
};

TEST_P (RealTargetBusNegotiation, EndsInTheLayoutTheTargetReallyTook)
{
    const auto& realCase = GetParam();
    // Holds the plug-in for the whole test; the target reference below is valid only while this
    // object lives.
    const testkit::LoadedTarget loaded (realCase.target, realCase.config);
    // Must come before plugin() is used, so that a failed load ends the test here.
    ASSERT_LOADED (loaded);
    auto& target = loaded.plugin();

    const LayoutRecordingProcessor processor (realCase.processor);
    // Chosen by the case and not by the build, so both negotiations are tested whichever way the
    // tests are compiled.
    const auto result = realCase.target == BuiltTarget::instrument ? quarn::hosting::configureInstrumentBuses (processor, target)
                                                                   : quarn::hosting::configureBuses (processor, target);

    EXPECT_EQ (result, realCase.expectedResult);
    // Read back from the plug-in, so a request that returned success without taking effect would
    // still fail the case.
    EXPECT_EQ (describe (target.getBusesLayout()), describe (layoutOf (realCase.expectedLayout)));
    EXPECT_TRUE (target.getBusesLayout() == layoutOf (realCase.expectedLayout));
}

// InstrumentTakingOnlyMonoOutput refuses both attempts at stereo and then takes mono.
// InstrumentTakingOnlyTheAlternativeInput refuses stereo input and takes the next pair, mono in
// and stereo out. With acceptNothing an instrument still passes in its own layout, such as eight
// output channels, while an effect set the same way is refused and stays mono.
// EffectTakingOnlyStereoSideChain turns down the processor's mono side-chain and gets the stereo
// one on the second request.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RealTargetBusNegotiation,
    ::testing::Values (
        // Each target starts in a layout no attempt repeats: the framework takes a plug-in's
        // current layout without asking it.
        RealTargetCase { "InstrumentTakingOnlyMonoOutput",
                         BuiltTarget::instrument,
                         R"(<testtarget mainOutput="4" acceptMainOutput="1"/>)",
                         BusCounts { { 2 }, { 2 } },
                         true,
                         BusCounts { {}, { 1 } } },
        RealTargetCase { "InstrumentTakingOnlyTheAlternativeInput",
                         BuiltTarget::instrument,
                         R"(<testtarget mainInput="1" mainOutput="4" acceptMainInput="1" acceptMainOutput="2"/>)",
                         BusCounts { { 2 }, { 2 } },
                         true,
                         BusCounts { { 1 }, { 2 } } },
        RealTargetCase { "InstrumentSideChainDisabled",
                         BuiltTarget::instrument,
                         R"(<testtarget mainInput="2" sidechain="1" mainOutput="8" acceptMainOutput="2 8"/>)",
                         BusCounts { { 2 }, { 2 } },
                         true,
                         BusCounts { { 2, 0 }, { 2 } } },
        RealTargetCase { "InstrumentThatCannotChangeRunsInItsOwnLayout",
                         BuiltTarget::instrument,
                         R"(<testtarget mainOutput="8" acceptNothing="true"/>)",
                         BusCounts { { 2 }, { 2 } },
                         true,
                         BusCounts { {}, { 8 } } },
        RealTargetCase { "StereoInstrumentThatCannotChangeRunsInItsOwnLayout",
                         BuiltTarget::instrument,
                         R"(<testtarget mainInput="4" acceptNothing="true"/>)",
                         BusCounts { { 2 }, { 2 } },
                         true,
                         BusCounts { { 4 }, { 2 } } },
        RealTargetCase { "EffectTakingOnlyStereoSideChain",
                         BuiltTarget::effect,
                         R"(<testtarget mainInput="1" mainOutput="1" sidechain="2" acceptMainInput="1 2" acceptMainOutput="1 2" acceptSidechain="2"/>)",
                         BusCounts { { 2, 1 }, { 2 } },
                         true,
                         BusCounts { { 2, 2 }, { 2 } } },
        RealTargetCase { "EffectRefusingTheMainLayout",
                         BuiltTarget::effect,
                         R"(<testtarget mainInput="1" mainOutput="1"/>)",
                         BusCounts { { 2, 2 }, { 2 } },
                         false,
                         BusCounts { { 1 }, { 1 } } },
        RealTargetCase { "EffectAcceptingNothing",
                         BuiltTarget::effect,
                         R"(<testtarget mainInput="1" mainOutput="1" acceptMainInput="1 2" acceptMainOutput="1 2" acceptNothing="true"/>)",
                         BusCounts { { 2, 2 }, { 2 } },
                         false,
                         BusCounts { { 1 }, { 1 } } },
        RealTargetCase { "GeneratorIsRefused", BuiltTarget::effect, R"(<testtarget mainInput="0"/>)", BusCounts { { 2, 2 }, { 2 } }, false, BusCounts { {}, { 2 } } }),
    labelOf<RealTargetCase>);

//==============================================================================
TEST (BusNegotiation, FollowsTheProcessorsCurrentLayout)
{
    // A host that switched the plug-in to mono: the next negotiation must give the target mono
    // too, in whichever build this is.
    MarrowickProcessor processor;
    const auto instrument = quarn::isInstrumentBuild;
    // The switch has to succeed, or the processor would keep another layout and the mono result
    // below would have no cause. The instrument gets no input and a mono output; the effect gets
    // mono in and out with its side-chain disabled.
    ASSERT_TRUE (processor.setBusesLayout (instrument ? layoutOf ({ 0 }, { 1 }) : layoutOf ({ 1, 0 }, { 1 })));

    // The target accepts mono as well as stereo, so ending in mono shows that it followed the
    // processor and was not forced there by its own limits.
    const testkit::LoadedTarget loaded (instrument ? BuiltTarget::instrument : BuiltTarget::effect,
                                        R"(<testtarget acceptMainInput="1 2" acceptMainOutput="1 2"/>)");
    ASSERT_LOADED (loaded);
    auto& target = loaded.plugin();

    // The test is not a template, so both branches must compile in either build, though only the
    // matching one runs.
    if constexpr (quarn::isInstrumentBuild)
    {
        EXPECT_TRUE (quarn::hosting::configureInstrumentBuses (processor, target));
        // The input side is empty because this target has no input bus, so only the output width
        // can follow the processor.
        EXPECT_EQ (describe (target.getBusesLayout()), "in / out 1");
    }
    else
    {
        EXPECT_TRUE (quarn::hosting::configureBuses (processor, target));
        // The target has no side-chain bus, so one input bus is listed, although the processor has
        // a second, disabled one.
        EXPECT_EQ (describe (target.getBusesLayout()), "in 1 / out 1");
    }
}
} // namespace
