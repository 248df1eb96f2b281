#pragma once

#include "threads/MessageThreadDispatch.h"

#include "isolation/FrameLookUp.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace quarn::hosting
{
/** Helpers that ended badly as they closed their target, once its instance was gone (a crash
    in its destructor, say), on their way to the message thread, where the status line shows
    them. Told on a helper's watching thread, which may come after the instance and even the
    processor are gone: the processor shares this with every such callback, and takes what
    they told on a job of its dispatch, which a gone processor never runs.

    The frames' modules are opened as the news comes, before the private copy the target ran
    from is deleted, so that they can be looked up later. Any thread. */
class HelperClosings
{
public:
    /** One helper that closed badly. */
    struct ClosedBadly
    {
        juce::File bundle, copy;
        juce::String reason;
        std::optional<isolation::CrashReport> report;
        isolation::OpenedModules modules;
    };

    explicit HelperClosings (std::weak_ptr<MessageThreadDispatch> dispatchToAsk) : dispatch (std::move (dispatchToAsk)) {}

    /** The helper of a target from `bundle`, made from `copy`, ended so as it closed. */
    void add (const juce::File& bundle, const juce::File& copy, const juce::String& reason,
              const std::optional<isolation::CrashReport>& report)
    {
        ClosedBadly closed { bundle, copy, reason, report, {} };

        if (report.has_value())
            closed.modules = isolation::OpenedModules::open (report->frames);

        {
            const juce::ScopedLock scope (lock);
            waiting.push_back (std::move (closed));
        }

        if (auto jobs = dispatch.lock())
            jobs->post (MessageThreadDispatch::reportHelperClosings);
    }

    /** What came since the last call. */
    std::vector<ClosedBadly> take()
    {
        const juce::ScopedLock scope (lock);
        return std::exchange (waiting, {});
    }

private:
    const std::weak_ptr<MessageThreadDispatch> dispatch;
    juce::CriticalSection lock;
    std::vector<ClosedBadly> waiting; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (HelperClosings)
};
} // namespace quarn::hosting
