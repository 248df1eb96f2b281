// Finishing a crash's reason on a thread of its own: the message thread never waits for a
// lookup, neither to start the next nor when the describer goes, and what nobody waits for
// any more is dropped.

#include "isolated/CrashDescriber.h"
#include "support/MessagePump.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using quarn::hosting::CrashDescriber;

/** addr2line, first on the PATH while this lives: its first run waits until let go (or, at
    the latest, until our lookup gives up on it), later runs look up as the real one does. */
class WaitingAddr2line
{
public:
    WaitingAddr2line()
    {
        const auto script = folder.getChildFile ("addr2line");
        script.replaceWithText ("#!/bin/sh\n"
                                "if [ ! -e '" + started().getFullPathName() + "' ]; then\n"
                                "  exec 4<> '" + releaseFifo().getFullPathName() + "'\n"
                                "  : > '" + started().getFullPathName() + "'\n"
                                "  read line <&4\n"
                                "  exec 4<&-\n"
                                "fi\n"
                                "exec /usr/bin/addr2line \"$@\"\n",
                                false, false, "\n");
        ::chmod (script.getFullPathName().toRawUTF8(), 0700);
        ::mkfifo (releaseFifo().getFullPathName().toRawUTF8(), 0600);
        previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (folder.getFolder().getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    ~WaitingAddr2line()
    {
        letGoIfWaiting();
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
    }

    bool hasStarted() const { return started().exists(); }

    /** Lets the first run go on: true if it was still waiting (one that was ended holds the
        FIFO open no more). */
    bool letGoIfWaiting()
    {
        const auto writer = ::open (releaseFifo().getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

        if (writer < 0)
            return false;

        const bool told = ::write (writer, "go\n", 3) == 3;
        ::close (writer);
        return told;
    }

private:
    juce::File started() const { return folder.getChildFile ("started"); }
    juce::File releaseFifo() const { return folder.getChildFile ("release"); }

    testkit::TemporaryFolder folder;
    juce::String previousPath;
};

TEST (CrashDescriber, NoLookupIsWaitedForAndOneNobodyWantsIsDropped)
{
    WaitingAddr2line addr2line;

    // A frame in a regular file of a target's copy, as a crash names it.
    testkit::TemporaryFolder folder;
    const auto copy = folder.getChildFile ("copy.vst3"), bundle = folder.getChildFile ("Built.vst3");
    const auto binary = copy.getChildFile ("Contents/x86_64-linux/copy.so");
    ASSERT_TRUE (binary.create().wasOk());
    ASSERT_TRUE (binary.replaceWithText ("not an ELF file"));

    quarn::isolation::CrashReport report;
    report.signal = 11;
    report.complete = true;
    report.frames = { { binary.getFullPathName().toStdString(), 0x1234 } };

    std::atomic<int> firstTold { 0 }, secondTold { 0 }, lastTold { 0 };

    {
        CrashDescriber describer;
        describer.describe (report, copy, bundle, [&] (const juce::StringArray&) { ++firstTold; });
        ASSERT_TRUE (testkit::pumpUntil ([&] { return addr2line.hasStarted(); }, 10000));

        // Another crash while the first one's lookup waits, then the describer goes.
        describer.describe (report, copy, bundle, [&] (const juce::StringArray&) { ++secondTold; });
    }

    // Had the message thread waited for the first lookup, it would have ended that addr2line.
    EXPECT_TRUE (addr2line.letGoIfWaiting()) << "the message thread waited for a lookup";

    // Lookups run one after the other: once this one is told, the others have had their turn.
    CrashDescriber next;
    next.describe (report, copy, bundle, [&] (const juce::StringArray& lines)
    {
        ++lastTold;
        EXPECT_TRUE (lines.joinIntoString ("\n").contains ("Built.so+0x1234")) << lines.joinIntoString ("\n");
    });

    EXPECT_TRUE (testkit::pumpUntil ([&] { return lastTold > 0; }, 20000));
    testkit::pumpFor (50);
    EXPECT_EQ (firstTold, 0) << "its describer was gone";
    EXPECT_EQ (secondTold, 0);
    EXPECT_EQ (lastTold, 1);
}
} // namespace
