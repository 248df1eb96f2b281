#include "HarnessRuns.h"

#include "MarrowickSession.h"

#include <csignal>
#include <iostream>
#include <random>

// The two runs the harness offers. Everything Marrowick does is read from outside: its audio,
// its slot parameters, the state a host would save and the status line it reports.

namespace harness
{
namespace
{
    const juce::String demoConfig ("<testtarget audio=\"parameter\" text=\"build %1\"%2>"
                                   "<parameter id=\"gain\" name=\"Gain\" default=\"0.25\"/></testtarget>");

    /** What makes a build of the demo target crash in its audio callback, about 0.8 s in. */
    const juce::String crashInBlock (" failIn=\"block\" failHow=\"segfault\" failAfterBlocks=\"150\"");

    juce::String marrowickName (bool instrument)
    {
        return instrument ? "Marrowick Instrument" : "Marrowick Audio";
    }

    /** The bundle named `name`: beside an installed harness, or where this build put it. */
    juce::File shippedBundle (const juce::String& folderBesideHarness, const char* buildFolder, const juce::String& name)
    {
        const auto installed = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                   .getParentDirectory().getSiblingFile (folderBesideHarness).getChildFile (name);
        return installed.isDirectory() ? installed : juce::File (buildFolder).getChildFile (name);
    }

    /** Where the target runs, for a developer who attaches a debugger to it. */
    juce::String whereItRuns (const Options& options)
    {
        // Empty without isolation, so that callers can append the result to a line as it is.
        if (! options.isolate)
            return {};

        const auto helper = MarrowickSession::findHelper();
        return helper > 0 ? ", in helper process " + juce::String (helper) : juce::String (", in no helper process");
    }

    juce::File findMarrowick (const Options& options)
    {
        // A path given in the options wins and is not checked here. Otherwise a copy in the user's
        // .vst3 folder is preferred to the one from the build.
        if (options.marrowick != juce::File())
            return options.marrowick;

        const auto name = marrowickName (options.instrument) + ".vst3";
        const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (name);
        return installed.isDirectory() ? installed : juce::File (MARROWICK_HARNESS_BUNDLES).getChildFile (name);
    }

    juce::File hotreloadFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support/Quarn Ostrel/Marrowick/hotreload");
    }

    // Lists the bundles in hotreloadFolder by name only. runDemo compares two of these lists, and
    // a difference tells it that a build has been picked up.
    juce::StringArray privateCopies()
    {
        juce::StringArray names;

        for (const auto& copy : hotreloadFolder().findChildFiles (juce::File::findDirectories, false, "*.vst3", juce::File::FollowSymlinks::no))
            names.add (copy.getFileName());

        return names;
    }

    /** Whether Marrowick has made a private copy that was not among `before`. */
    bool copiedSince (const juce::StringArray& before)
    {
        for (const auto& name : privateCopies())
            if (! before.contains (name))
                return true;

        return false;
    }

    /** Prints a failure's reason, a line of it a line, under the line that named the failure. */
    void printReason (const juce::String& prefix, const juce::String& reason)
    {
        const auto indent = juce::String::repeatedString (" ", prefix.length());
        const auto lines = juce::StringArray::fromLines (reason);
        std::cout << prefix << "why: " << lines[0] << std::endl;

        for (int i = 1; i < lines.size(); ++i)
            std::cout << indent << "     " << lines[i] << std::endl;
    }

    /** Seconds since the run began, for the timeline. */
    class Clock
    {
    public:
        juce::String now() const
        {
            // Three decimals padded to seven characters keep the timeline in columns up to 999.999
            // s: 1.5 seconds prints as 1.500 with two spaces before it.
            return juce::String ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, 3).paddedLeft (' ', 7) + " s  ";
        }

    private:
        const double start = juce::Time::getMillisecondCounterHiRes();
    };

    // Tests the condition before looking at the time, so a condition that already holds succeeds
    // even when no time is left. Pumping messages between the tests lets work on the message
    // thread go on, where a plain sleep would hold it up.
    bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            pumpMessagesFor (5);
        }

        return true;
    }

    bool levelIs (const MarrowickSession& session, float level)
    {
        // The tolerance absorbs rounding in the audio path and is far smaller than the distance
        // between the two levels used, 0.25 and 0.6.
        return std::abs (session.level() - level) < 1.0e-4f;
    }

    /** A build of the demo target: its config written and its binary touched, as a compiler's
        output lands. */
    void writeBuild (const juce::File& bundle, int number, const juce::String& behaviour = {})
    {
        const auto config = demoConfig.replace ("%1", juce::String (number)).replace ("%2", behaviour);
        bundle.getChildFile ("Contents/Resources/testtarget.xml").replaceWithText (config);

        for (const auto& binary : bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so"))
            binary.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (number));
    }

    // Returns an empty File when the built target is missing or cannot be copied, and runDemo
    // takes that as its sign to stop.
    juce::File copyDemoTarget (bool instrument, const juce::File& folder)
    {
        const auto builtName = instrument ? "TestInstrument" : "TestEffect";
        const auto built = shippedBundle ("share/marrowick", MARROWICK_HARNESS_DEMO_TARGETS, juce::String (builtName) + ".vst3");
        const auto demo = folder.getChildFile ("Demo.vst3");

        if (! built.isDirectory() || ! built.copyDirectoryTo (demo))
            return {};

        const auto binaries = demo.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, juce::String (builtName) + ".so");

        // On Linux a VST3 bundle's binary has to carry the bundle's name. The copy is called
        // Demo.vst3, so TestEffect.so or TestInstrument.so would not be found in it.
        for (const auto& binary : binaries)
            binary.moveFileTo (binary.getSiblingFile ("Demo.so"));

        demo.getChildFile ("Contents/Resources").createDirectory();
        writeBuild (demo, 1);
        return demo;
    }

    // Set by the signal handlers and read by the loop in runWatch. It lives at namespace scope
    // because a handler is a plain function that cannot capture anything, and it is atomic because
    // a handler may interrupt the program at any point.
    std::atomic<bool> interrupted { false };

    /** A folder of its own for the demo's bundle, gone with everything in it afterwards. Its
        name is random: two harnesses started at once would otherwise both pick the first free
        name, and share the folder and the bundle in it. */
    struct ScratchFolder
    {
        // The folder member is initialised before this body runs, so its unused name has already
        // been chosen when the directory is created.
        ScratchFolder() { folder.createDirectory(); }
        ~ScratchFolder() { folder.deleteRecursively(); }

        static juce::String randomName()
        {
            std::random_device randomness;
            return "marrowick-harness-" + juce::String::toHexString ((juce::int64) (((juce::uint64) randomness() << 32) | randomness()));
        }

        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile (randomName(), {}, false);
    };

    juce::String timeOfDay()
    {
        return juce::Time::getCurrentTime().toString (false, true, true, true);
    }

    /** The latest modification time of the files inside a bundle's Contents. */
    juce::int64 newestChange (const juce::File& bundle)
    {
        // Stays 0 when there are no files. Callers compare for any difference, not just for a
        // later time, so removing the newest file counts as a change too.
        juce::int64 newest = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (bundle.getChildFile ("Contents"), true, "*", juce::File::findFiles,
                                                               juce::File::FollowSymlinks::no))
            newest = juce::jmax (newest, entry.getModificationTime().toMilliseconds());

        return newest;
    }

    //==============================================================================
    /** The demo's run: a demo target handed to Marrowick, rebuilt while it plays, and what a
        developer would check after each build, printed on a timeline. */
    class DemoRun
    {
    public:
        DemoRun (const Options& o, MarrowickSession& s, const juce::File& bundle)
            : options (o), session (s), demo (bundle)
        {
        }

        /** Hands build 1 over and automates slot 1: false if it never plays. */
        bool start()
        {
            session.give (demo, options.isolate);
            std::cout << clock.now() << "demo target handed over through Marrowick's state: " << demo.getFullPathName() << std::endl;

            if (! waitFor ([&] { return session.status().targetRuns && levelIs (session, 0.25f); }, 10000))
            {
                std::cerr << "error: the demo target did not start: " << session.status().text << std::endl;
                return false;
            }

            std::cout << clock.now() << "running: " << session.status().text << whereItRuns (options) << ", slot 1 relays \""
                      << session.slot (0).getName (40) << "\"" << std::endl;

            // The framework's hosting passes a new target's first parameter values on to its
            // controller a frame later, which would undo automation sent in the very first blocks.
            pumpMessagesFor (200);
            session.slot (0).setValueNotifyingHost (0.6f);
            waitFor ([&] { return levelIs (session, 0.6f); }, 5000);
            savedSlotId = session.savedSlotId (0);
            std::cout << clock.now() << "host automation moved slot 1 to 0.6; the target plays " << session.level() << std::endl;
            return true;
        }

        /** Writes build `number` and waits for Marrowick to run it: false if it does not in time. */
        bool rebuild (int number, const juce::String& behaviour = {})
        {
            pumpMessagesFor (700);
            const auto copiesBefore = privateCopies();
            const auto loadedBefore = session.status().loadedAtMillis;
            writeBuild (demo, number, behaviour);
            const auto writtenAt = juce::Time::getMillisecondCounter();
            std::cout << clock.now() << "build written: Demo.vst3 rebuilt" << (behaviour.isNotEmpty() ? ", crashing in its audio callback" : "") << std::endl;
            std::cout << clock.now() << "waiting for the build to settle..." << std::endl;

            // Marrowick copies a build it takes before it loads it.
            const auto limitMillis = options.reloadWithinSeconds * 1000;
            const auto pickedUp = waitFor ([&] { return copiedSince (copiesBefore); }, limitMillis);
            const auto pickedUpAfter = juce::Time::getMillisecondCounter() - writtenAt;

            if (pickedUp)
                std::cout << clock.now() << "reload picked up " << pickedUpAfter << " ms after the build" << std::endl;

            const auto running = pickedUp && waitFor ([&] { return session.status().loadedAtMillis != loadedBefore; },
                                                      limitMillis - (int) pickedUpAfter);

            if (! running)
            {
                std::cerr << "error: no reload within " << options.reloadWithinSeconds << " s of the build; Marrowick says: " << session.status().text << std::endl;
                return false;
            }

            std::cout << clock.now() << "new build running " << juce::Time::getMillisecondCounter() - writtenAt
                      << " ms after the build: " << session.status().text << std::endl;

            // Blocks played dry while no build ran are not ones that met a swap.
            if (crashedAtBusyBlocks >= 0)
                dryWithoutBuild += session.busyBlocks() - std::exchange (crashedAtBusyBlocks, -1);

            return true;
        }

        /** Waits for the running build to crash, then shows what Marrowick says and that the host
            plays on: false if any of it is missing. */
        bool watchTheCrash()
        {
            const auto crashed = waitFor ([&] { return session.status().text.startsWith ("Target crashed"); }, 10000);
            const auto shownAt = juce::Time::getMillisecondCounterHiRes();

            if (! crashed)
            {
                std::cerr << "error: the crashing build did not crash; Marrowick says: " << session.status().text << std::endl;
                return false;
            }

            const auto quietSince = session.quietSinceMillis();
            crashedAtBusyBlocks = session.busyBlocks();
            std::cout << clock.now() << session.status().text;

            if (quietSince > 0.0)
                std::cout << ", shown " << juce::roundToInt (shownAt - quietSince) << " ms after the output fell dry";

            std::cout << std::endl;

            // Where it crashed follows a moment later, once the frames are looked up.
            const auto located = waitFor ([&] { return session.status().reason.contains (demoFrame); }, 10000);
            printReason (clock.now(), session.status().reason);

            const auto blocksAtCrash = session.blocks();
            pumpMessagesFor (1000);
            const auto dry = options.instrument ? 0.0f : MarrowickSession::hostInput;
            const auto playsOn = session.blocks() > blocksAtCrash && levelIs (session, dry);
            std::cout << clock.now() << "the host " << (playsOn ? "plays on" : "does NOT play on") << ": " << session.blocks() - blocksAtCrash
                      << " blocks in the last second, output " << session.level() << " ("
                      << (options.instrument ? "silence" : "the dry input") << ")" << std::endl;

            if (! located)
                std::cerr << "error: the reason does not show a frame in " << demoFrame << std::endl;

            return located && playsOn;
        }

        /** Whether the running build plays slot 1's automated value through the same binding. */
        bool keptStateAndBinding()
        {
            const auto stateKept = waitFor ([&] { return levelIs (session, 0.6f); }, 2000);
            const auto bindingKept = session.savedSlotId (0) == savedSlotId && session.slot (0).getName (40) == "Gain";
            std::cout << clock.now() << "parameter state " << (stateKept ? "kept" : "LOST") << ": the target plays " << session.level() << std::endl;
            std::cout << clock.now() << "slot binding " << (bindingKept ? "kept" : "LOST") << ": slot 1 relays \"" << session.slot (0).getName (40) << "\"" << std::endl;
            return stateKept && bindingKept;
        }

        void printBlocks() const
        {
            std::cout << "blocks: " << session.blocks() << " processed, " << session.busyBlocks() - dryWithoutBuild << " met a busy swap, ";

            if (dryWithoutBuild > 0)
                std::cout << dryWithoutBuild << " played dry while no build ran, ";

            std::cout << "longest " << juce::String (session.longestBlockMicros(), 0) << " us" << std::endl;
        }

    private:
        /** How a frame in the demo target's binary reads in a crash's reason. */
        static constexpr const char* demoFrame = "(Demo.so+0x";

        const Options& options;
        MarrowickSession& session;
        const juce::File demo;
        const Clock clock;
        juce::String savedSlotId;
        int crashedAtBusyBlocks = -1, dryWithoutBuild = 0;
    };
} // namespace

//==============================================================================
int runDemo (const Options& options)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto marrowick = findMarrowick (options);
    std::cout << "marrowick-harness: hosting " << marrowick.getFullPathName() << " as a DAW does, 48000 Hz, 256-sample blocks" << std::endl;

    const ScratchFolder scratch;
    const auto demo = copyDemoTarget (options.instrument, scratch.folder);

    if (demo == juce::File())
    {
        std::cerr << "error: the demo target was not built; build Marrowick with its demo target first" << std::endl;
        return 1;
    }

    MarrowickSession session (marrowick, options.instrument);

    if (session.error.isNotEmpty())
    {
        std::cerr << "error: " << session.error << std::endl;
        return 1;
    }

    DemoRun run (options, session, demo);

    if (! run.start())
        return 1;

    if (options.crash && ! (run.rebuild (2, crashInBlock) && run.watchTheCrash()))
        return 1;

    if (! run.rebuild (options.crash ? 3 : 2))
        return 1;

    const auto ok = run.keptStateAndBinding();
    run.printBlocks();
    std::cout << (ok ? "demo passed" : "demo FAILED") << std::endl;
    return ok ? 0 : 1;
}

//==============================================================================
int runWatch (const Options& options, const juce::File& bundle)
{
    if (! bundle.exists())
    {
        std::cerr << "error: " << bundle.getFullPathName() << " does not exist" << std::endl;
        return 1;
    }

    if (! bundle.isDirectory() || ! bundle.hasFileExtension (".vst3"))
    {
        std::cerr << "error: " << bundle.getFullPathName() << " is not a .vst3 bundle" << std::endl;
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    MarrowickSession session (findMarrowick (options), options.instrument);

    if (session.error.isNotEmpty())
    {
        std::cerr << "error: " << session.error << std::endl;
        return 1;
    }

    std::signal (SIGINT, [] (int) { interrupted = true; });
    std::signal (SIGTERM, [] (int) { interrupted = true; });

    std::cout << "marrowick-harness: watching " << bundle.getFullPathName() << " behind " << marrowickName (options.instrument)
              << (options.seconds > 0 ? " for " + juce::String (options.seconds) + " s" : juce::String ("; Ctrl-C to stop")) << std::endl;
    session.give (bundle, options.isolate);

    const auto stopAt = juce::Time::getMillisecondCounter() + (juce::uint32) options.seconds * 1000;
    MarrowickSession::Status shown;
    auto lastChange = newestChange (bundle);
    bool settling = false;

    while (! interrupted && (options.seconds <= 0 || juce::Time::getMillisecondCounter() < stopAt))
    {
        pumpMessagesFor (250);

        // Files still changing: a build is landing, and Marrowick waits for it to settle.
        if (const auto change = newestChange (bundle); change != lastChange)
        {
            lastChange = change;

            if (! std::exchange (settling, true))
                std::cout << timeOfDay() << "  build landing, waiting for it to settle..." << std::endl;
        }

        const auto now = session.status();

        if (now.text == shown.text && now.reason == shown.reason && now.loadedAtMillis == shown.loadedAtMillis && now.isError == shown.isError)
            continue;

        if (now.isError)
            std::cout << timeOfDay() << "  refused: " << now.text << std::endl;

        if (now.isError && now.reason.isNotEmpty())
            printReason (juce::String::repeatedString (" ", timeOfDay().length() + 2), now.reason);
        else if (now.targetRuns)
            std::cout << timeOfDay() << "  running: " << now.text << whereItRuns (options) << " (loaded at "
                      << juce::Time (now.loadedAtMillis).toString (false, true, true, true) << ")" << std::endl;
        else if (now.text.isNotEmpty())
            std::cout << timeOfDay() << "  " << now.text << std::endl;

        shown = now;
        settling = false;
    }

    // For a build script: success only when the last build that landed runs.
    const auto last = session.status();
    std::cout << "stopped: " << (last.isError ? "the last build was refused" : last.targetRuns ? "the last build runs" : "nothing runs") << std::endl;
    return last.targetRuns && ! last.isError ? 0 : 1;
}
} // namespace harness
