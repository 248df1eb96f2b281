// Every reload opens a new private copy's module. Once no instance made from a copy is left,
// its module is closed and the copy deleted, so that memory and disk stay flat over a day of
// rebuilds, and what the target started of its own (threads, timers) has ended first.

#include "LifecycleFixture.h"

#include "processor/HostedModules.h"

namespace
{
using testkit::Lifecycle;

using ModuleRelease = Lifecycle;

TEST_F (ModuleRelease, AReloadClosesThePreviousBuildsModuleAndDeletesItsCopy)
{
    processor->prepareToPlay (48000.0, 64);
    auto& bundle = makeBundle ("<testtarget busyInBackground=\"true\" audio=\"dc\" dcLevel=\"0.5\"/>", "Busy");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->statusText;
    const auto first = processor->getLoadedCopy();
    ASSERT_TRUE (quarn::hosting::isMapped (first));

    for (int reload = 0; reload < 3; ++reload)
    {
        processor->reload();
        ASSERT_NE (processor->hostedInstance(), nullptr) << processor->statusText;
    }

    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->retiringTargets.empty(); }));
    EXPECT_FALSE (quarn::hosting::isMapped (first)) << "the first build's binary is still in the process";
    EXPECT_FALSE (first.exists());
    EXPECT_TRUE (quarn::hosting::isMapped (processor->getLoadedCopy()));
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (processor->getLoadedCopy().getFileName()));

    processor->fadeInRemaining = 0;
    EXPECT_FLOAT_EQ (runBlock().getSample (0, 10), 0.5f) << "the running build is untouched";
}

TEST_F (ModuleRelease, AFailedLoadClosesWhatItOpenedOfItsCopy)
{
    // Scanned, and refused for being of the other kind.
    auto& bundle = makeBundle ({}, "Other", quarn::isInstrumentBuild ? testkit::BuiltTarget::effect : testkit::BuiltTarget::instrument);
    processor->prepareToPlay (48000.0, 64);

    EXPECT_FALSE (processor->load (bundle.getBundle(), nullptr, false));

    EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
    const auto hotreload = MarrowickProcessor::getDataDirectory().getChildFile ("hotreload");
    EXPECT_FALSE (quarn::hosting::isMapped (hotreload)) << "nothing of the refused copy stays in the process";
}
} // namespace
