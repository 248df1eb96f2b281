/*
 * Exercises what happens to a target build whose load never came to its end. Each test puts a load
 * record into the record folder, by `LoadRecord::write`, by hand as XML or by a real load, and
 * then asks `LoadRecord::unfinishedLoadOf` or lets a processor start and looks at its status, its
 * hosted instance and the records left. A record counts against a build when its bundle and
 * fingerprint match and its process is no longer running. The record has to lie there before the
 * processor that should find it is created, because its deferred start decides whether to open the
 * remembered target. The last tests run this program again as a child, so that a build can really
 * abort its host.
 */
#include "support/LifecycleFixture.h"
#include "support/WatchedBuilds.h"
#include "state/MarrowickSettings.h"
#include "bundles/Fingerprint.h"

#include "hosting/LoadRecord.h"
#include "support/NamedPipe.h"

#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A build that took its host down while it was loading is not loaded again by itself: the
// record its load left in the data directory keeps the next start from opening it, while a new
// build or the user's RELOAD loads it as usual.

namespace
{
using quarn::hosting::LoadRecord;
using quarn::hosting::ProcessIdentity;
using testkit::Lifecycle;
using testkit::pumpUntil;

// The status text after a load that worked is the target's own name, which differs between the
// instrument and the effect build.
const juce::String targetName (quarn::isInstrumentBuild ? "Test Instrument" : "Test Effect");
// Compared word for word with the failure reason, both in this process and in a child's output, so
// a change of the wording in the product has to be made here too.
const juce::String whyNotLoaded ("The host stopped while this build was loading, so it is not loaded again by itself. "
                                 "A new build, or RELOAD once this is dismissed, will try it again.");

/** A process that has run and is gone, as a host is after a build crashed it. */
ProcessIdentity goneProcess()
{
    // A real fork gives an id that the kernel did hand out, where a made-up number might belong to
    // a running process.
    const auto pid = ::fork();

    // `_exit` skips the exit handlers and the flushing of stdio buffers that the child shares in
    // copy with the test runner; a plain `exit` could print buffered output twice.
    if (pid == 0)
        ::_exit (0);

    // Until it is waited for, the ended child stays as a zombie and its id still exists. Reaping
    // it is what makes the process gone.
    int status = 0;
    ::waitpid (pid, &status, 0);
    // The start time 1 is made up and the boot is left empty. Should the kernel give the id to a
    // new process, the start times still differ, and a record with the right id but another start
    // time counts as one of a stopped process.
    return { (int) pid, 1, {} };
}

/** This boot of the machine, as the kernel names it. */
juce::String thisBoot()
{
    // The kernel ends the id with a newline; without the trim it would not equal the `boot`
    // attribute of a record.
    return juce::File ("/proc/sys/kernel/random/boot_id").loadFileAsString().trim();
}

// Looks at the folder itself and not below it. A folder that does not exist gives an empty array,
// so tests may delete it and still call this.
juce::Array<juce::File> records()
{
    return quarn::hosting::MarrowickSettings::loadRecordFolder().findChildFiles (juce::File::findFiles, false, "*.xml");
}

/** What a host that stopped during a load of the bundle as it is now leaves behind. */
void leaveRecordOfACrash (const juce::File& bundle, const ProcessIdentity& process = goneProcess())
{
    // An empty `File` is the sign that nothing was written. The fingerprint is taken now, so a
    // test that wants the record to fit an earlier build has to change the bundle after this call.
    // A failed assertion leaves this function but not the test that called it.
    ASSERT_NE (LoadRecord::write (quarn::hosting::MarrowickSettings::loadRecordFolder(), bundle,
                                  quarn::hosting::fingerprintOf (bundle), process), juce::File());
}

// Adds a restart to the fixture: its first processor exists before a test can write a record, so a
// second one is needed to start with the record in place.
class UnfinishedLoads : public Lifecycle
{
public:
    /** A new instance, as a host creates one, once its deferred start has run. */
    void startAgain()
    {
        // The observer leaves the old processor before that is destroyed. The assignment below
        // builds the new processor first and destroys the old one after, so for a moment both
        // exist.
        processor->removeObserver (&observer);
        processor = std::make_unique<MarrowickProcessor>();
        // The start is deferred, so the message loop has to run before anything can be checked. A
        // status text appears whether the target was opened or declined, which makes it the sign
        // to wait for in both cases. The observer joins afterwards and hears nothing of the start
        // itself.
        ASSERT_TRUE (pumpUntil ([this] { return processor->getWindowState().statusText.isNotEmpty(); }));
        processor->addObserver (&observer);
    }
};

TEST_F (UnfinishedLoads, ARestoredProjectKeepsTheStateAndBindingsOfABuildThatNeverFinishedLoading)
{
    // Two parameters, so that there are two bindings to lose, and the second one carries the value
    // that is looked for at the end.
    auto& bundle = makeBundle (testkit::configWithParameters ({ "cutoff", "drive" }), "Crashy");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    processor->hostedInstance()->getParameters()[1]->setValueNotifyingHost (0.8f);
    juce::MemoryBlock chunk, targetState;
    // Two different states are kept: the chunk is the processor's whole project, as a host saves
    // it, while `targetState` is the hosted plug-in's own part, which must later wait unchanged
    // inside the target host.
    processor->getStateInformation (chunk);
    processor->hostedInstance()->getStateInformation (targetState);
    const auto ids = processor->getSlotTargetIds();
    ASSERT_TRUE (ids[1].isNotEmpty());

    // The order matters: a load that ends removes the crash records of its bundle, so this one is
    // written after the load above, and before the new processor that has to find it.
    leaveRecordOfACrash (bundle.getBundle());
    startAgain();
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (processor->getWindowState().statusText, "Last load of Crashy.vst3 did not finish");
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().failureReason, whyNotLoaded);
    EXPECT_EQ (processor->hostedInstance(), nullptr);
    EXPECT_TRUE (testkit::privateCopyNames().isEmpty()) << "nothing of the build was even copied";
    EXPECT_EQ (processor->getWindowState().targetBundle, bundle.getBundle());
    EXPECT_EQ (processor->getTargetHost().getWaitingState(), targetState);
    EXPECT_EQ (processor->getSlotTargetIds(), ids);

    // A save meanwhile writes them as they were.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByName ("Hosted"), nullptr);
    // Both bindings, of cutoff and drive, are still in the save although no target is open to ask
    // for its parameters.
    EXPECT_EQ (xml->getChildByName ("Slots")->getNumChildElements(), 2);

    // The watcher does not try that build either, once its watch has seen it, however long it
    // holds still.
    ASSERT_TRUE (testkit::watchHasCaughtUp (*processor));
    // Time is handed to the watcher instead of being waited for. It counts from the watch's own
    // clock, so that the times passed in fit those at which the watch saw the build.
    const auto seenAt = processor->getTargetHost().getBundleWatch().getClock().now();

    // Nine calls, at 0, 500 and so on up to 4000, stand for a build that has not changed for that
    // long.
    for (juce::uint32 later = 0; later <= 4000; later += 500)
        processor->watchBuild (seenAt + later);

    EXPECT_FALSE (processor->isLoadUnderWay());
    EXPECT_EQ (processor->hostedInstance(), nullptr);
    // Declining the build does not use up its record, so a further start would decline it as well.
    EXPECT_EQ (records().size(), 1);

    // The user's RELOAD does, with the state and bindings that waited.
    processor->dismissFailure();
    // The failure is dismissed first, as its text tells the user to. The reload has ended when the
    // call returns, so the instance can be checked at once without running the message loop.
    processor->reload();

    ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
    EXPECT_EQ (processor->getWindowState().statusText, targetName);
    EXPECT_TRUE (processor->getWindowState().failureReason.isEmpty());
    EXPECT_EQ (processor->getSlotTargetIds(), ids);
    EXPECT_FLOAT_EQ (processor->hostedInstance()->getParameters()[1]->getValue(), 0.8f);
    EXPECT_TRUE (records().isEmpty()) << "the record of the crash goes once a load of the bundle has ended";
}

// Each case writes one record for the same remembered bundle and starts a new processor. Together
// they show that the process has to be gone and the fingerprint has to match before the target
// stays closed.
TEST_F (UnfinishedLoads, OnlyARecordOfAStoppedProcessForThisVeryBuildKeepsTheRememberedTargetClosed)
{
    struct Case
    {
        const char* what;
        // A function and not a value, so that the process is made when its case runs and not when
        // the table is built.
        std::function<ProcessIdentity()> process;
        // If false, the record carries the fingerprint "1234abcd" in place of the bundle's own.
        bool sameBuild;
        // Whether the new processor is expected to load the target.
        bool opens;
    };

    const auto self = ProcessIdentity::current();
    // The parent serves as another process that is still running. The fourth case has this
    // process's id and boot but a start time one lower: the id is in use, yet by a later process,
    // so the load it names counts as stopped.
    const Case cases[] = {
        { "a process that stopped while loading this build", [] { return goneProcess(); }, true, false },
        { "a load of this build under way in this process", [self] { return self; }, true, true },
        { "a load of this build under way in another process", [] { return ProcessIdentity::of ((int) ::getppid()); }, true, true },
        { "a process before this one that had its id", [self] { return ProcessIdentity { self.pid, self.startTime - 1, self.bootId }; }, true, false },
        { "a process that stopped while loading an earlier build", [] { return goneProcess(); }, false, true },
    };

    auto& bundle = makeBundle ({}, "Crashy");
    quarn::hosting::MarrowickSettings::rememberTarget (bundle.getBundle());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A declined case leaves its record behind. Without this, the record of the first case
        // would keep the second from opening.
        quarn::hosting::MarrowickSettings::loadRecordFolder().deleteRecursively();
        const auto fingerprint = c.sameBuild ? quarn::hosting::fingerprintOf (bundle.getBundle()) : juce::String ("1234abcd");
        // Called once and kept: `goneProcess` makes a new process at each call, and the check at
        // the end has to ask about the very one that was recorded.
        const auto process = c.process();
        ASSERT_NE (LoadRecord::write (quarn::hosting::MarrowickSettings::loadRecordFolder(), bundle.getBundle(), fingerprint, process), juce::File());

        startAgain();

        EXPECT_EQ (processor->hostedInstance() != nullptr, c.opens);
        EXPECT_EQ (processor->getWindowState().statusText, c.opens ? targetName : "Last load of Crashy.vst3 did not finish");
        EXPECT_EQ (processor->getWindowState().failureReason, c.opens ? juce::String() : whyNotLoaded);
        EXPECT_EQ (processor->getWindowState().targetBundle, bundle.getBundle()) << "the target stays, watched for its next build";
        // The condition covers the whole table: the last case opens and its process is gone, so 0
        // records remain, although the record named another fingerprint, since the removal goes by
        // bundle. The second and third open beside a running process and keep 1; the first and
        // fourth do not open and keep 1.
        EXPECT_EQ (records().size(), c.opens && ! process.isRunning() ? 0 : 1)
            << "a load that ends takes the crashes of its bundle with it, never a load under way";
    }
}

TEST_F (UnfinishedLoads, ANewBuildLoadsByItself)
{
    auto& bundle = makeBundle ({}, "Crashy");
    quarn::hosting::MarrowickSettings::rememberTarget (bundle.getBundle());
    leaveRecordOfACrash (bundle.getBundle());
    // This start has to decline first, or the load seen below could be the ordinary one of the
    // start.
    startAgain();
    ASSERT_EQ (processor->getWindowState().statusText, "Last load of Crashy.vst3 did not finish");

    // The configuration is part of what the fingerprint covers, so after this the record no longer
    // fits the bundle.
    bundle.rewriteConfig ("<testtarget latency=\"16\"/>");

    // Here the watcher runs by itself in real time while the message loop is pumped, hence the
    // long limit of 8000 ms.
    EXPECT_TRUE (pumpUntil ([this] { return processor->hostedInstance() != nullptr; }, 8000)) << processor->getWindowState().statusText;
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
    EXPECT_EQ (processor->getWindowState().statusText, targetName);
    EXPECT_TRUE (records().isEmpty());
}

TEST_F (UnfinishedLoads, ALoadIsRecordedWhileTheBuildRunsAndNotAfterEitherWay)
{
    // Looks into the record folder from within a load. By the time `load` returns the record is
    // gone again, so the callback has to list the files and parse the first one while it still
    // exists.
    struct DuringTheSwap : MarrowickProcessor::Listener
    {
        void hostedPluginAboutToChange() override
        {
            seen = records();

            if (! seen.isEmpty())
                record = juce::parseXML (seen.getFirst());
        }

        juce::Array<juce::File> seen;
        // Stays null if the callback found no record or one that does not parse.
        std::unique_ptr<juce::XmlElement> record;
    } duringTheSwap;

    auto& bundle = makeBundle ({}, "Fine");
    processor->addObserver (&duringTheSwap);
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    // The listener is a local of this test and the processor belongs to the fixture, which
    // outlives it, so it has to be taken off here.
    processor->removeObserver (&duringTheSwap);

    ASSERT_EQ (duringTheSwap.seen.size(), 1);
    const auto& record = duringTheSwap.record;
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->getTagName(), "MarrowickLoad");
    EXPECT_EQ (record->getStringAttribute ("bundle"), bundle.getBundle().getFullPathName());
    EXPECT_EQ (record->getStringAttribute ("fingerprint"), quarn::hosting::fingerprintOf (bundle.getBundle()));
    EXPECT_EQ (record->getIntAttribute ("pid"), ProcessIdentity::current().pid);
    // The start time is stored and compared as text, unlike the process id, which is read back as
    // an int.
    EXPECT_EQ (record->getStringAttribute ("processStart"), juce::String (ProcessIdentity::current().startTime));
    EXPECT_EQ (record->getStringAttribute ("boot"), thisBoot());
    EXPECT_TRUE (records().isEmpty()) << "after a load that worked";

    // A load that fails still returns and clears its record. What leaves one behind is a load that
    // never returned.
    EXPECT_FALSE (processor->load (testkit::brokenBundle ("UndefinedSymbol"), nullptr, false));
    EXPECT_TRUE (records().isEmpty()) << "after a load that failed";
}

TEST (LoadRecords, ARecordOfThisProcessIdAndStartTimeFromAnotherBootIsOfAStoppedProcess)
{
    const testkit::CleanDataDirectory cleanDataDirectory;
    const auto folder = quarn::hosting::MarrowickSettings::loadRecordFolder();
    // A path and a fingerprint are enough here, as nothing is loaded: the question is whether the
    // record names both.
    const auto bundle = juce::File ("/builds/Crashy.vst3");
    const auto self = ProcessIdentity::current();
    const auto gone = goneProcess();

    // As a record lies on disk; one that names no boot was written before boots were recorded.
    const auto recordOf = [&] (const ProcessIdentity& process, const juce::String& boot)
    {
        juce::XmlElement record ("MarrowickLoad");
        record.setAttribute ("bundle", bundle.getFullPathName());
        record.setAttribute ("fingerprint", "1234abcd");
        record.setAttribute ("pid", process.pid);
        record.setAttribute ("processStart", juce::String (process.startTime));

        // The attribute is left out altogether, not written empty, which is the older form that
        // has to stay readable.
        if (boot.isNotEmpty())
            record.setAttribute ("boot", boot);

        return record.toString();
    };

    struct Case
    {
        const char* what;
        juce::String record;
        // What `unfinishedLoadOf` is expected to answer.
        bool unfinished;
    };

    // The first three records share this process's id and start time and differ in the boot alone.
    // Ids and start times can come up again after a restart, so another boot makes the process a
    // stopped one; where no boot is named, id and start time decide.
    const Case cases[] = {
        { "this process", recordOf (self, thisBoot()), false },
        { "this process's id and start time in another boot", recordOf (self, "0f2c6a1e-4b7d-4c1a-9e8f-3d5b2a7c9e10"), true },
        { "this process, naming no boot", recordOf (self, {}), false },
        { "a process that stopped, naming no boot", recordOf (gone, {}), true },
    };

    // With an empty boot id, `recordOf` would leave the attribute out and the first case would
    // silently become the third.
    ASSERT_TRUE (thisBoot().isNotEmpty());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        // `LoadRecord::write` makes the folder itself, but this file is written directly, so the
        // folder deleted above has to be made again.
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (folder.getChildFile ("record.xml").replaceWithText (c.record));

        EXPECT_EQ (LoadRecord::unfinishedLoadOf (folder, bundle, "1234abcd"), c.unfinished);
    }
}

TEST (LoadRecords, WhatIsNoRecordInTheirFolderIsPassedOverAndNeverWaitedOn)
{
    const testkit::CleanDataDirectory cleanDataDirectory;
    const auto folder = quarn::hosting::MarrowickSettings::loadRecordFolder();
    const auto bundle = juce::File ("/builds/Crashy.vst3");
    ASSERT_NE (LoadRecord::write (folder, bundle, "1234abcd", goneProcess()), juce::File());
    // The name ends in .xml like a record's. Opening a named pipe for reading blocks until someone
    // opens it for writing, which nobody does here, so a reader that took it for a file would
    // hang.
    const testkit::NamedPipe pipe (folder.getChildFile ("pipe.xml"));
    ASSERT_TRUE (pipe.exists());

    auto unfinished = false;
    // The call goes through the pipe helper so that a hang shows as a failed check. If it does not
    // return, `unfinished` keeps its false.
    EXPECT_TRUE (pipe.callReturns ([&] { unfinished = LoadRecord::unfinishedLoadOf (folder, bundle, "1234abcd"); }))
        << "it waited for a writer";
    EXPECT_TRUE (unfinished) << "the record beside the pipe still counts";
}

//==============================================================================
// Across processes: a child process, this runner again with one of the disabled tests below,
// plays the host.

/** Runs the disabled test `name` of this runner in a child process and returns what it printed. */
juce::String runAsChild (const juce::String& name)
{
    juce::ChildProcess child;
    // Both flags are needed: the filter picks the one test, and without the second gtest would
    // skip it for its DISABLED_ prefix.
    const auto started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                          "--gtest_filter=UnfinishedLoadsAcrossProcesses.DISABLED_" + name,
                                                          "--gtest_also_run_disabled_tests" });
    // An ASSERT cannot be used in a function that returns a value, so a child that did not start
    // is reported here and gives an empty string.
    EXPECT_TRUE (started);
    return started ? child.readAllProcessOutput() : juce::String();
}

TEST (UnfinishedLoadsAcrossProcesses, ABuildThatStoppedItsHostIsNotOpenedByTheNextOne)
{
    const testkit::CleanDataDirectory cleanDataDirectory;
    const testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::ownKindOfTarget(), folder.getFolder(), "<testtarget abortInConstructor=\"true\"/>", "Crashy");
    quarn::hosting::MarrowickSettings::rememberTarget (bundle.getBundle());

    // The child loads the target, whose constructor aborts, and so ends before it prints its first
    // line. That missing line is how the crash is recognised, as the exit code is not looked at.
    const auto first = runAsChild ("OpenTheRememberedTarget");

    EXPECT_FALSE (first.contains ("opened:")) << "the build should have taken its host down:\n" << first;
    ASSERT_EQ (records().size(), 1);
    EXPECT_TRUE (LoadRecord::unfinishedLoadOf (quarn::hosting::MarrowickSettings::loadRecordFolder(), bundle.getBundle(),
                                               quarn::hosting::fingerprintOf (bundle.getBundle())));

    // The same command again. The bundle is unchanged and would abort again if opened, so any
    // output at all shows that it was not.
    const auto second = runAsChild ("OpenTheRememberedTarget");

    EXPECT_TRUE (second.contains ("opened: Last load of Crashy.vst3 did not finish\nwhy: " + whyNotLoaded + "\nrunning: no\n")) << second;
    EXPECT_EQ (records().size(), 1) << "the record waits for a new build or RELOAD";
}

TEST (UnfinishedLoadsAcrossProcesses, ALoadLeavesTheRecordOfTheOtherBuildInItsHostAlone)
{
    const testkit::CleanDataDirectory cleanDataDirectory;
    const testkit::TemporaryFolder folder;
    const testkit::TestBundle bundle (testkit::ownKindOfTarget(), folder.getFolder(), {}, "Fine");
    quarn::hosting::MarrowickSettings::rememberTarget (bundle.getBundle());

    const auto output = runAsChild ("OpenTheRememberedTargetBesideAnotherBuild");

    EXPECT_TRUE (output.contains ("opened: " + targetName + "\n")) << output;
    const auto left = records();
    // The child's own load has ended and removed its record. The other one names the same process
    // but another bundle, and has to survive both the writing and the removal of the first.
    ASSERT_EQ (left.size(), 1) << "the other build's record, and no other\n" << output;
    const auto record = juce::parseXML (left.getFirst());
    ASSERT_NE (record, nullptr) << left.getFirst().loadFileAsString();
    EXPECT_EQ (record->getStringAttribute ("bundle"), "/builds/Other.vst3");
}

// The host: a new instance opens the remembered target, and says what it shows.
TEST (UnfinishedLoadsAcrossProcesses, DISABLED_OpenTheRememberedTarget)
{
    // A build that aborts would leave a core file for every run.
    const rlimit noCoreFiles { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCoreFiles);

    // In a child whose target aborts, the process ends while the loop below is pumped, so the
    // output line is not reached.
    MarrowickProcessor processor;
    ASSERT_TRUE (pumpUntil ([&] { return processor.getWindowState().statusText.isNotEmpty(); }, 20000));

    // The calling test compares these three lines literally, line breaks included.
    std::cout << "opened: " << processor.getWindowState().statusText << "\nwhy: " << processor.getWindowState().failureReason
              << "\nrunning: " << (processor.hostedInstance() != nullptr ? "yes" : "no") << std::endl;
}

// The host, with the other build of Marrowick in it (a module of its own) loading a target at the
// same time. Its record names this process, as ours do, under the name that a count of loads
// kept per module gives each module's first load. A new instance of this build then opens the
// remembered target.
TEST (UnfinishedLoadsAcrossProcesses, DISABLED_OpenTheRememberedTargetBesideAnotherBuild)
{
    const auto self = ProcessIdentity::current();
    // For process 4711 with start time 900 this is "4711-900-1.xml". If this build chose the same
    // name for its first load, it would overwrite the other's record and then delete it.
    const auto otherLoad = quarn::hosting::MarrowickSettings::loadRecordFolder().getChildFile (juce::String (self.pid) + "-" + juce::String (self.startTime) + "-1.xml");
    juce::XmlElement record ("MarrowickLoad");
    record.setAttribute ("bundle", "/builds/Other.vst3");
    record.setAttribute ("fingerprint", "1234abcd");
    record.setAttribute ("pid", self.pid);
    record.setAttribute ("processStart", juce::String (self.startTime));
    ASSERT_TRUE (otherLoad.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (otherLoad.replaceWithText (record.toString()));

    // Created after the file above, so that its load meets a record that is already there.
    MarrowickProcessor processor;
    ASSERT_TRUE (pumpUntil ([&] { return processor.getWindowState().statusText.isNotEmpty(); }, 20000));

    std::cout << "opened: " << processor.getWindowState().statusText << std::endl;
}
} // namespace
