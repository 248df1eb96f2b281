#pragma once

#include "StatusReporter.h"

#include <juce_events/juce_events.h>

namespace quarn::hosting
{
/** The status line under the target's name, why a failure happened, and the observers that
    follow the status and the target.

    Threads: everything here is for the message thread, except what hosts read through the
    reporter (IStatusReport and IFailureReason), which keeps its own copy under its own lock and
    may be read on any thread. Observers are called on the message thread, with no lock of the
    processor held, so that one may call back into it.
*/
class Status
{
public:
    /** Follows the target and its status line; every callback comes on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void hostedPluginAboutToChange() {}
        virtual void hostedPluginChanged() {}
        virtual void statusChanged() {}
    };

    /** What the status line says. `reason` says why a failure happened, in words for the
        target's developer; empty for any other status. */
    struct Line
    {
        juce::String text;
        bool isError = false;
        juce::String reason;
    };

    /** Sets the line, hands it to the reporter with when the running target was loaded and
        whether one runs, and tells the listeners. */
    void set (Line newLine, juce::int64 loadedAtMillis, bool targetRuns);

    const Line& get() const noexcept { return line; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void tellTargetAboutToChange() { listeners.call ([] (Listener& l) { l.hostedPluginAboutToChange(); }); }
    void tellTargetChanged() { listeners.call ([] (Listener& l) { l.hostedPluginChanged(); }); }

    /** For what the window shows beside the line, such as a new build being available. */
    void tellStatusChanged() { listeners.call ([] (Listener& l) { l.statusChanged(); }); }

    /** What a host that asks our audio processor component for the status report is given. */
    StatusReporter& getReporter() noexcept { return reporter; }

private:
    Line line;
    juce::ListenerList<Listener> listeners;
    StatusReporter reporter;
};
} // namespace quarn::hosting
