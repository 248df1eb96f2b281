#include "HelperLoading.h"
#include "LoadAttempt.h"
#include "state/MarrowickSettings.h"

// Running the target in a helper process of ours: the scan and the creation of a load happen
// there, the rest of the load is the same (the instance made is an IsolatedInstance), and a
// helper that crashes or stops answering ends the target's run as a failed load does, keeping
// its state and slot bindings for the next build.

namespace quarn::hosting
{
namespace
{
juce::String helperFailureMessage (bool crashed, const juce::File& bundle)
{
    return (crashed ? "Target crashed: " : "Target stopped responding: ") + bundle.getFileName();
}
std::optional<isolation::CrashReport> crashReportOf (const std::unique_ptr<HelperSession>& helper)
{
    return helper != nullptr ? helper->getCrashReport() : std::nullopt;
}
} // namespace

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
bool TargetHost::scanCopyInHelper (LoadAttempt& attempt)
{
    const auto outcome = HelperLoading::scan (attempt.copy, attempt.helper, attempt.found);

    if (outcome.helperFailed)
        return failLoadInHelper (attempt, outcome.crashed, outcome.reason, crashReportOf (attempt.helper));

    if (attempt.found.isEmpty())
        return failLoad (attempt, "No VST3 plugin in " + attempt.bundle.getFileName(), outcome.reason);

    return true;
}

bool TargetHost::createInstanceInHelper (LoadAttempt& attempt)
{
    const auto outcome = HelperLoading::create (attempt.helper, attempt.found.indexOf (attempt.chosen), *attempt.chosen,
                                                attempt.snapshot.sampleRate, attempt.snapshot.blockSize, attempt.instance);

    if (outcome.helperFailed)
        return failLoadInHelper (attempt, outcome.crashed, outcome.reason, crashReportOf (attempt.helper));

    if (attempt.instance == nullptr)
        return failLoad (attempt, "Load failed: " + outcome.error, outcome.reason);

    followHelper (*attempt.instance);
    return true;
}

bool TargetHost::failLoadInHelper (LoadAttempt& attempt, bool crashed, const juce::String& reason,
                                   const std::optional<isolation::CrashReport>& report)
{
    const auto message = helperFailureMessage (crashed, attempt.bundle);
    describeCrash (report, attempt.copy, attempt.bundle, message, reason);
    return failLoad (attempt, message, reason);
}

void TargetHost::followHelper (juce::AudioPluginInstance& instance)
{
    if (auto* isolatedInstance = dynamic_cast<IsolatedInstance*> (&instance))
        isolatedInstance->onFailure = [this, isolatedInstance] (const IsolatedInstance::Failure& failure)
        {
            helperFailed (*isolatedInstance, failure);
        };
}

void TargetHost::helperFailed (const juce::AudioPluginInstance& instance, const IsolatedInstance::Failure& failure)
{
    // A target still on its way in fails its load at its next step instead.
    if (&instance != hostedInstance())
        return;

    const auto message = helperFailureMessage (failure.crashed, targetBundle);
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
    crashDescriber.describe (*report, copy, bundle, [this, message, reason] (const juce::StringArray& lines)
    {
        const auto& line = status.get();

        if (! lines.isEmpty() && line.isError && line.text == message && line.reason == reason)
            setStatus (message, true, reason + "\n" + lines.joinIntoString ("\n"));
    });
}
} // namespace quarn::hosting
