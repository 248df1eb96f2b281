// marrowick-harness: runs a built Marrowick bundle exactly as a DAW does (the framework's VST3
// hosting, a real-time-paced audio thread, the plug-in's own state chunk) and reports what it
// does with a target's builds, without a DAW and without a display.
//
//   marrowick-harness demo [--instrument] [--isolate | --crash] [--marrowick BUNDLE] [--within SECONDS]
//   marrowick-harness watch PATH.vst3 [--instrument] [--isolate] [--marrowick BUNDLE] [--for SECONDS]

#include "HarnessRuns.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: marrowick-harness demo [--instrument] [--isolate | --crash] [--marrowick BUNDLE] [--within SECONDS]\n"
                 "       marrowick-harness watch PATH.vst3 [--instrument] [--isolate] [--marrowick BUNDLE] [--for SECONDS]\n"
                 "\n"
                 "demo   hosts a demo target behind Marrowick, rebuilds it and reports the reload;\n"
                 "       fails unless the new build runs within SECONDS (default 3) of being written\n"
                 "watch  hosts your bundle behind Marrowick and reports every build until Ctrl-C\n"
                 "       (or for SECONDS); exits 0 when your last build runs\n"
                 "--isolate runs the target in Marrowick's helper process (ISOLATE on)\n"
                 "--crash   isolates the demo target and rebuilds it into a build that crashes while it\n"
                 "          plays, then into a fixed one; fails unless the host plays on, Marrowick says\n"
                 "          where it crashed, and the fixed build keeps the state and slot bindings\n"
                 "BUNDLE the Marrowick bundle to host (default: the one in ~/.vst3, else this build's)\n";
    return 2;
}

/** Takes `name SECONDS` out of the arguments: false if the name is there without a whole
    number of seconds above 0 after it. */
bool takeSeconds (juce::StringArray& arguments, const juce::String& name, int& seconds)
{
    const auto at = arguments.indexOf (name);

    if (at < 0)
        return true;

    if (at + 1 >= arguments.size() || ! arguments[at + 1].containsOnly ("0123456789") || arguments[at + 1].getIntValue() <= 0)
        return false;

    seconds = arguments[at + 1].getIntValue();
    arguments.removeRange (at, 2);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    harness::Options options;

    if (const auto at = arguments.indexOf ("--instrument"); at >= 0)
    {
        options.instrument = true;
        arguments.remove (at);
    }

    if (const auto at = arguments.indexOf ("--isolate"); at >= 0)
    {
        options.isolate = true;
        arguments.remove (at);
    }

    if (const auto at = arguments.indexOf ("--crash"); at >= 0)
    {
        options.crash = options.isolate = true;
        arguments.remove (at);
    }

    if (const auto at = arguments.indexOf ("--marrowick"); at >= 0)
    {
        if (at + 1 >= arguments.size())
            return usage();

        options.marrowick = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[at + 1]);
        arguments.removeRange (at, 2);
    }

    if (! takeSeconds (arguments, "--for", options.seconds) || ! takeSeconds (arguments, "--within", options.reloadWithinSeconds))
        return usage();

    if (arguments.size() == 1 && arguments[0] == "demo")
        return harness::runDemo (options);

    if (arguments.size() == 2 && arguments[0] == "watch")
        return harness::runWatch (options, juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]));

    return usage();
}
