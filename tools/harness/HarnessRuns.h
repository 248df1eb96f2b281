#pragma once

#include <juce_core/juce_core.h>

namespace harness
{
struct Options
{
    bool instrument = false;
    bool isolate = false;        // the target runs in Marrowick's helper process
    bool crash = false;          // demo: a build that crashes comes between the first and a fixed one
    juce::File marrowick;        // empty: find it
    int seconds = 0;             // watch: how long; 0 until interrupted
    int reloadWithinSeconds = 3; // demo: how soon after being written the new build must run
};

/** Hosts the demo target built with Marrowick, rebuilds it, and prints the reload's timeline.
    Returns 0 when the new build ran within the given time with its state and slot bindings kept.
    With `crash`, the first rebuild crashes in its audio callback: it must then be named as
    crashed with a frame in the demo target, the host must play on, and the fixed build after it
    must keep the state and bindings. */
int runDemo (const Options& options);

/** Hosts `bundle` and prints every reload or refusal as its builds land, until interrupted or
    for the given seconds. Returns 0 when the last build runs, so a build script can use it. */
int runWatch (const Options& options, const juce::File& bundle);
} // namespace harness
