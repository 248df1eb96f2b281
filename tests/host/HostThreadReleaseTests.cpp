// A host may destroy a plug-in on a worker and block its UI thread until the worker is done.
// Once an editor of ours is attached to the host's run loop, that UI thread is our message
// thread, so nothing of the destruction may wait for it: here the UI thread is this one, which
// waits for the worker and dispatches nothing.

#include "HostedMarrowick.h"
#include "PluginModule.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <thread>

namespace
{
using testkit::HostedMarrowick;

constexpr int boundMillis = 2000;

/** A component of the bundle's plug-in made straight from its factory, as a host makes one. */
Steinberg::Vst::IComponent* makeComponent (const testkit::PluginModule& module)
{
    Steinberg::PClassInfo info {};

    if (module.factory == nullptr || module.factory->getClassInfo (0, &info) != Steinberg::kResultOk)
        return nullptr;

    void* made = nullptr;

    if (module.factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &made) != Steinberg::kResultOk)
        return nullptr;

    auto* component = static_cast<Steinberg::Vst::IComponent*> (made);
    component->initialize (nullptr);
    return component;
}

class HostThreadRelease : public ::testing::TestWithParam<bool>
{
};

TEST_P (HostThreadRelease, AnInstanceTheHostReleasesOnAWorkerWhileItsUiWaitsGoes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "an editor needs an X display";

    // An instance whose window the host shows: from then on this thread is our message thread.
    HostedMarrowick shown (GetParam());
    ASSERT_TRUE (shown.isLoaded());
    std::unique_ptr<juce::AudioProcessorEditor> window (shown.plugin().createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->setVisible (true);
    testkit::pumpFor (500);

    const testkit::PluginModule module (HostedMarrowick::bundleOf (GetParam()));
    auto* component = makeComponent (module);
    ASSERT_NE (component, nullptr);

    juce::WaitableEvent released;
    std::atomic<bool> done { false };
    std::thread worker ([&]
    {
        component->terminate();
        component->release(); // the host's last reference
        done = true;
        released.signal();
    });

    const auto inTime = released.wait (boundMillis);
    testkit::pumpUntil ([&] { return done.load(); }, 30000);
    worker.join();
    EXPECT_TRUE (inTime) << "the release waited for the host's UI thread";

    window.reset();
    testkit::pumpFor (100);
}

INSTANTIATE_TEST_SUITE_P (Builds, HostThreadRelease, ::testing::Values (true, false), testkit::nameOfBuild);
} // namespace
