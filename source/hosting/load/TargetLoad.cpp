#include "TargetLoad.h"
#include "isolated/IsolatedInstance.h"

#include "HelperInstanceMaker.h"
#include "LocalInstanceMaker.h"

#include "bundles/Fingerprint.h"
#include "hosting/HostedModules.h"
#include "hosting/LoadFailureReason.h"
#include "plugin/MarrowickBuild.h"
#include "state/MarrowickSettings.h"

namespace quarn::hosting
{
using quarn::isInstrumentBuild;

namespace
{
bool isFxCategory (const juce::String& category)
{
    return juce::StringArray::fromTokens (category, "|", {}).contains ("Fx");
}

// The instrument build hosts instruments; the effect build effects, and instruments that also
// call themselves effects.
const juce::PluginDescription* chooseDescription (const juce::OwnedArray<juce::PluginDescription>& found)
{
    for (auto* description : found)
    {
        if constexpr (isInstrumentBuild)
        {
            if (description->isInstrument)
                return description;
        }
        else if (! description->isInstrument || isFxCategory (description->category))
        {
            return description;
        }
    }

    return nullptr;
}
} // namespace

TargetLoad::TargetLoad (Owner& ownerToAsk, Plan planToFollow)
    : owner (ownerToAsk), plan (std::move (planToFollow))
{
    if (plan.isolated)
        maker = std::make_unique<HelperInstanceMaker> ([&ownerToAsk] { ownerToAsk.wake(); });
    else
        maker = std::make_unique<LocalInstanceMaker>();
}

TargetLoad::~TargetLoad()
{
    // What was made of the build goes before anyone hears of it: the instance (and its helper),
    // then the copy with its module, then the record of the load.
    copier.reset();
    instance.reset();
    maker.reset();
    discardCopy (copy);
    record.reset();
}

//==============================================================================
void TargetLoad::copyOnAThreadOfItsOwn (const juce::File& hotreloadFolder)
{
    copier = std::make_unique<BundleCopier> (plan.bundle, hotreloadFolder, fingerprintOf, [&ownerToWake = owner] { ownerToWake.wake(); });
}

bool TargetLoad::copyNow (const juce::File& hotreloadFolder, const CopyCancellation* cancellation)
{
    const auto made = makePrivateCopy (plan.bundle, hotreloadFolder, cancellation);

    if (made.cancelled)
        return false;

    copied = BundleCopier::Result { made.copy, made.failure, fingerprintOf (plan.bundle) };
    return true;
}

bool TargetLoad::isCopying() const noexcept
{
    return copier != nullptr && ! copier->isDone();
}

void TargetLoad::startWith (std::unique_ptr<juce::AudioPluginInstance> madeElsewhere)
{
    instance = std::move (madeElsewhere);
    snapshot = owner.getPrepareState();
    next = Step::prepare;
}

//==============================================================================
TargetLoad::Progress TargetLoad::takeStep()
{
    switch (next)
    {
        case Step::open:         return open();
        case Step::scan:         return scan();
        case Step::create:       return create();
        case Step::buses:        return negotiateBuses();
        case Step::prepare:      return prepare();
        case Step::runningState: return takeRunningState();
        case Step::state:        return giveState();
        case Step::ready:        return waitForTheHelper();
        case Step::editor:       return makeTheEditor();
        case Step::done:         return Progress::ready;
        case Step::over:         break;
    }

    return Progress::ended;
}

TargetLoad::Progress TargetLoad::open()
{
    // A copier may have woken its owner a moment before it says it is done.
    if (copier != nullptr)
    {
        if (! copier->isDone())
            return Progress::waits;

        copied = copier->take();
        copier.reset();
    }

    if (! copied.has_value())
        return Progress::waits;

    copy = copied->copy;

    if (copy == juce::File())
        return ended (End::How::notCopied, "Copy failed: " + plan.bundle.getFileName(), copied->failure);

    // A build whose tools wrote again while we copied (a post-build copy, strip or signing
    // step) leaves a torn copy, which could even crash the host as it opens it.
    if (copied->fingerprintAfter != plan.fingerprint)
    {
        discardCopy (copy);
        end.fingerprintAfterCopy = copied->fingerprintAfter;
        return ended (End::How::changedWhileCopied, "Copy failed: " + plan.bundle.getFileName(), "the bundle changed while it was copied");
    }

    // From here until the load ends, either way, the build's own code runs.
    record.emplace (MarrowickSettings::loadRecordFolder(), plan.bundle, plan.fingerprint);
    next = Step::scan;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::scan()
{
    const auto step = maker->scan (copy, plan.bundle, found);

    if (step.state != InstanceMaker::Step::State::done)
        return failed (step);

    chosen = chooseDescription (found);

    if (chosen == nullptr)
        return fail (isInstrumentBuild ? "Effects are not supported" : "Instruments are not supported",
                     otherKindReason (found, isInstrumentBuild));

    next = Step::create;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::create()
{
    // Made for the rate and block size the host has when the instance is asked for.
    if (! std::exchange (createAsked, true))
        snapshot = owner.getPrepareState();

    const auto step = maker->create (copy, plan.bundle, *chosen, found.indexOf (chosen), snapshot.sampleRate, snapshot.blockSize, instance);

    if (step.state != InstanceMaker::Step::State::done)
        return failed (step);

    next = isolatedInstance() != nullptr ? Step::buses : Step::prepare;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::negotiateBuses()
{
    // Asked on the message thread, a helper that has not said whether it takes a layout is
    // taken to; once it has said, the negotiation is taken again with what it said, from the
    // buses the target was made with (a layout it takes), not from one it was taken to take.
    auto* isolated = isolatedInstance();

    if (busesAtCreation.has_value())
        instance->setBusesLayout (*busesAtCreation);
    else
        busesAtCreation = instance->getBusesLayout();

    const auto guesses = isolated->getLayoutGuesses();
    const auto accepted = owner.negotiateBuses (*instance);

    if (isolated->getLayoutGuesses() != guesses)
    {
        isolated->whenReady ([&ownerToWake = owner] { ownerToWake.wake(); });
        return Progress::waits;
    }

    if (! accepted)
        return fail (owner.busLayoutRefusal (plan.bundle), {});

    next = Step::prepare;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::prepare()
{
    if (! owner.prepareNewInstance (*instance, snapshot))
        return fail (owner.busLayoutRefusal (plan.bundle), {});

    next = plan.takesRunningState ? Step::runningState : Step::state;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::takeRunningState()
{
    // A reload takes the running target's state as it is now: the user may have turned a knob
    // while the build was copied and opened. One in a helper is read first, without waiting.
    auto state = owner.runningStateNow();

    if (! state.has_value())
        return Progress::waits;

    stateGiven = std::move (*state);
    changesAtState = owner.getTargetChanges();
    next = Step::state;
    return giveState();
}

TargetLoad::Progress TargetLoad::giveState()
{
    const auto& state = plan.takesRunningState ? stateGiven : plan.hostedState;

    if (! state.isEmpty())
        instance->setStateInformation (state.getData(), (int) state.getSize());

    next = isolatedInstance() != nullptr ? Step::ready : Step::done;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::waitForTheHelper()
{
    auto* isolated = isolatedInstance();

    if (isolated->hasFailed())
    {
        const auto failure = isolated->getFailure();
        return fail (failure.messageFor (plan.bundle), failure.reason, failure.report);
    }

    if (! isolated->isReady())
    {
        isolated->whenReady ([&ownerToWake = owner] { ownerToWake.wake(); });
        return Progress::waits;
    }

    next = owner.showsTargetEditor() && instance->hasEditor() ? Step::editor : Step::done;
    return Progress::goesOn;
}

TargetLoad::Progress TargetLoad::makeTheEditor()
{
    // Until the new target's editor is there, the window keeps the old one.
    auto* isolated = isolatedInstance();

    if (! std::exchange (editorAsked, true))
        isolated->makeEditorAhead ([&ownerToWake = owner] { ownerToWake.wake(); });

    if (! isolated->isEditorAheadDone())
        return Progress::waits;

    next = Step::done;
    return Progress::goesOn;
}

bool TargetLoad::isStillReady()
{
    if (auto* isolated = isolatedInstance(); isolated != nullptr && isolated->hasFailed())
    {
        const auto failure = isolated->getFailure();
        fail (failure.messageFor (plan.bundle), failure.reason, failure.report);
        return false;
    }

    return next == Step::done;
}

//==============================================================================
TargetLoad::Made TargetLoad::takeMade()
{
    jassert (next == Step::done && instance != nullptr);
    return { std::move (instance), std::exchange (copy, {}), snapshot };
}

void TargetLoad::catchUpWithTheRunningTarget (const juce::MemoryBlock& stateKnownNow)
{
    if (! plan.takesRunningState || instance == nullptr || owner.getTargetChanges() == changesAtState || stateKnownNow.isEmpty())
        return;

    instance->setStateInformation (stateKnownNow.getData(), (int) stateKnownNow.getSize());
}

//==============================================================================
TargetLoad::Progress TargetLoad::failed (const InstanceMaker::Step& step)
{
    if (step.state == InstanceMaker::Step::State::waiting)
        return Progress::waits;

    return fail (step.message, step.reason, step.report);
}

TargetLoad::Progress TargetLoad::fail (juce::String message, juce::String reason, std::optional<isolation::CrashReport> report)
{
    end.report = std::move (report);
    return ended (End::How::failed, std::move (message), std::move (reason));
}

TargetLoad::Progress TargetLoad::ended (End::How how, juce::String message, juce::String reason)
{
    end.how = how;
    end.message = std::move (message);
    end.reason = std::move (reason);
    next = Step::over;
    return Progress::ended;
}

IsolatedInstance* TargetLoad::isolatedInstance() const noexcept
{
    return dynamic_cast<IsolatedInstance*> (instance.get());
}
} // namespace quarn::hosting
