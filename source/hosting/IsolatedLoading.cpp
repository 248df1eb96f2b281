#include "TargetHost.h"
#include "isolated/CrashDescriber.h"
#include "isolated/HelperClosings.h"
#include "isolated/IsolatedInstance.h"
#include "state/MarrowickSettings.h"

// Running the target in a helper process of ours (the load makes it there: see
// load/HelperInstanceMaker), following what it tells of itself, and a helper that crashes or
// stops answering, which ends the target's run as a failed load does, keeping its state and
// slot bindings for the next build.

namespace quarn::hosting
{
void TargetHost::setIsolated (bool shouldIsolate)
{
    if (isolated == shouldIsolate)
        return;

    isolated = shouldIsolate;
    MarrowickSettings::write ("isolate", shouldIsolate ? "1" : "0");

    if (hostedInstance() != nullptr && targetBundle != juce::File())
        reloadInBackground();
}

int TargetHost::getHelperPid() const
{
    if (const auto* isolatedInstance = dynamic_cast<const IsolatedInstance*> (hostedInstance()))
        return (int) isolatedInstance->getHelperPid();

    return 0;
}

bool TargetHost::helperLacksRealtimePriority() const
{
    const auto* isolatedInstance = dynamic_cast<const IsolatedInstance*> (hostedInstance());
    return isolatedInstance != nullptr && isolatedInstance->lacksRealtimePriority();
}

//==============================================================================
void TargetHost::followHelper (juce::AudioPluginInstance& instance, const juce::File& bundle, const juce::File& copy)
{
    auto* isolatedInstance = dynamic_cast<IsolatedInstance*> (&instance);

    if (isolatedInstance == nullptr)
        return;

    // Its helper goes on closing the target once the instance is gone, and may crash in its
    // destructor: what the developer then sees, whatever runs by then.
    isolatedInstance->onFailureWhileClosing ([closings = helperClosings, bundle, copy] (const juce::String& reason,
                                                                                        const std::optional<isolation::CrashReport>& report)
    {
        closings->add (bundle, copy, reason, report);
    });

    isolatedInstance->onFailure = [this, isolatedInstance] (const IsolatedInstance::Failure& failure)
    {
        helperFailed (*isolatedInstance, failure);
    };

    isolatedInstance->onOfflineBlocksWithoutTarget = [this, isolatedInstance] (int blocks)
    {
        renderedWithoutTarget (*isolatedInstance, blocks);
    };

    isolatedInstance->onStateNotCarried = [this, isolatedInstance] (const juce::String& reason)
    {
        // Saves go on carrying the last state that could come out; the user hears why it is not
        // the latest, and the target plays on.
        if (isolatedInstance == hostedInstance())
            setStatus ("Target state too large: " + targetBundle.getFileName(), true,
                       reason + "; saves carry the last state that came out");
    };
}

void TargetHost::renderedWithoutTarget (const juce::AudioPluginInstance& instance, int blocks)
{
    if (&instance != hostedInstance())
        return;

    // A render that went on without the target is not the target's: the user hears of it, and
    // the target plays on.
    offlineBlocksWithoutTarget += blocks;
    setStatus ("Rendered without the target: " + targetBundle.getFileName(), true,
               juce::String (offlineBlocksWithoutTarget) + (offlineBlocksWithoutTarget == 1 ? " block" : " blocks")
                   + " of an offline render went without it: it answered none of them within 10 s");
}

void TargetHost::helperFailed (const juce::AudioPluginInstance& instance, const IsolatedInstance::Failure& failure)
{
    // A target still on its way in fails its load at its next step instead.
    if (&instance != hostedInstance())
        return;

    const auto message = failure.messageFor (targetBundle);
    describeCrash (failure.report, runningTarget->getCopy(), targetBundle, message, failure.reason);
    failAndUnload (buildWatcher.getLoadedFingerprint(), message, true, failure.reason);
}

void TargetHost::describeCrash (const std::optional<isolation::CrashReport>& report, const juce::File& copy,
                                const juce::File& bundle, const juce::String& message, const juce::String& reason)
{
    if (! report.has_value())
        return;

    // The status says "Target crashed" at once; where, once the frames are looked up, if it
    // still shows that crash then.
    crashDescriber->describe (*report, copy, bundle, [this, message, reason] (const juce::StringArray& lines)
    {
        showCrashWhenDescribed (message, reason, lines);
    });
}

void TargetHost::showCrashWhenDescribed (const juce::String& message, const juce::String& reason, const juce::StringArray& lines)
{
    const auto& line = status.get();

    if (! lines.isEmpty() && line.isError && line.text == message && line.reason == reason)
        setStatus (message, true, reason + "\n" + lines.joinIntoString ("\n"));
}

void TargetHost::reportHelperClosings()
{
    // Shown over whatever runs now, the next build of the same target most often: its
    // predecessor's destructor crashed as it closed.
    for (auto& closed : helperClosings->take())
    {
        const auto message = "Target crashed: " + closed.bundle.getFileName();
        const auto reason = closed.reason + " as it closed";
        setStatus (message, true, reason);

        if (closed.report.has_value())
            crashDescriber->describe (*closed.report, std::move (closed.modules), closed.copy, closed.bundle,
                                     [this, message, reason] (const juce::StringArray& lines) { showCrashWhenDescribed (message, reason, lines); });
    }
}
} // namespace quarn::hosting
