#include "TargetHost.h"
#include "isolated/CrashDescriber.h"
#include "isolated/HelperClosings.h"
#include "isolated/IsolatedInstance.h"

#include "threads/HostThreadLock.h"
#include "bundles/StaleCopies.h"
#include "state/MarrowickSettings.h"

// The target host's own life, its bounded entries for host threads, and the status line it
// keeps. Loading, releasing, the tick and the host's chunk are in the files named for them.

namespace quarn::hosting
{
TargetHost::TargetHost (Owners owners)
    : processor (owners.processor),
      slots (owners.slots),
      audio (owners.audio),
      status (owners.status),
      buildWatcher (owners.buildWatcher),
      parkedChunk (owners.parkedChunk)
{
    removeStaleCopies (MarrowickSettings::getHotreloadFolder(), juce::Time::getCurrentTime());
    isolated = MarrowickSettings::read ("isolate") == "1";

    dispatch = MessageThreadDispatch::start (*this, tickMillis);
    crashDescriber = std::make_unique<CrashDescriber>();
    helperClosings = std::make_shared<HelperClosings> (dispatch);
    bundleWatch = std::make_unique<BundleWatch> (FileSystemWatch::create(),
                                                 [jobs = dispatch.get()] { jobs->post (MessageThreadDispatch::lookAtBuild); });
    dispatch->post (MessageThreadDispatch::restoreState);
}

TargetHost::~TargetHost()
{
    // A host may destroy us on its own thread while a tick or the deferred restore is loading
    // on the message thread: that ends first, and nothing of ours runs there afterwards.
    dispatch->stop();
    bundleWatch.reset();  // waits for a walk under way to reach its next entry
    loadUnderWay.reset(); // waits for its copy, if one is being made, and deletes it

    {
        const HostThreadLock instanceScope (instanceLock, [this]
        {
            return runningTarget != nullptr || ! retiringTargets.empty();
        });

        if (hostedInstance() != nullptr)
            stopFollowingTarget (*hostedInstance());

        if (instanceScope.mayCallHostedInstance())
            destroyTargets();
        else
            handTargetsToTheMessageThread();
    }

    MessageThreadDispatch::release (std::move (dispatch));
}

void TargetHost::destroyTargets()
{
    audio.detachAll();
    runningTarget.reset();

    // The host calls nothing of a plug-in it is destroying, so nothing is forwarded any more.
    retiringTargets.clear();
}

//==============================================================================
void TargetHost::prepare (double sampleRate, int maximumBlockSize)
{
    if (audio.prepare (sampleRate, maximumBlockSize, instanceLock) == AudioPath::Prepared::leftToMessageThread)
        dispatch->post (MessageThreadDispatch::prepareTarget);
}

//==============================================================================
void TargetHost::bindSlots (juce::AudioPluginInstance* instance, bool keepBindings)
{
    const juce::ScopedLock instanceScope (instanceLock);
    audio.bindSlots (instance, keepBindings);
}

void TargetHost::setStatus (const juce::String& text, bool isError, const juce::String& reason)
{
    status.set ({ text, isError, reason }, loadedAtMillis, hostedInstance() != nullptr);
}
} // namespace quarn::hosting
