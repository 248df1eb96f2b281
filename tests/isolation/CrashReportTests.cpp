// Where a helper crashed, read from what its handler wrote: a report that may be cut short or
// written by a target that scribbled over anything, and the lines a developer reads from it.

#include "isolation/CrashReport.h"

#include <gtest/gtest.h>

namespace
{
using namespace quarn::isolation;

// A library mapped in two parts, the first at file offset 0, and the helper itself.
const std::string maps = "maps\n"
                         "7f0000000000-7f0000001000 r--p 00000000 08:01 42   /copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so\n"
                         "7f0000001000-7f0000005000 r-xp 00001000 08:01 42   /copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so\n"
                         "7f0000010000-7f0000020000 rw-p 00000000 00:00 0 \n"
                         "560000000000-560000010000 r-xp 00000000 08:01 7    /usr/lib/marrowick-helper\n";

// An address becomes an offset by its place in the mapping plus the mapping's file offset.
// 0x7f0000001234 lies 0x234 into the second mapping, whose file offset is 0x1000, which gives
// 0x1234. A return address points behind its call, so one is taken off first: 0x7f0000002001
// becomes 0x2000.
TEST (CrashReport, FramesStartAtTheCrashingInstructionAndNameTheirModuleAndOffset)
{
    const auto report = CrashReport::read ("signal 0xb\naddress 0x10\npc 0x7f0000001234\nsp 0x7ffd00000000\n" + maps
                                           + "frames\nreturn 0x7f0000002001\ninterrupted 0x7f0000003000\nreturn 0x560000000301\n"
                                             "return 0x1234\nend\n");
    ASSERT_TRUE (report.has_value());
    // Numbers in a report are hexadecimal: 0xb is 11.
    EXPECT_EQ (report->signal, 11);
    EXPECT_EQ (report->faultAddress, 0x10u);
    EXPECT_TRUE (report->complete);
    EXPECT_FALSE (report->ranWithoutPause.has_value());

    const std::vector<std::pair<std::string, std::uintptr_t>> expected {
        { "/copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so", 0x1234 }, // the crashing instruction, as it is
        { "/copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so", 0x2000 }, // a return address, one back into its call
        { "/copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so", 0x3000 }, // where a signal interrupted it, as it is
        { "/usr/lib/marrowick-helper", 0x300 },
    }; // and the address no mapping holds is left out

    // The loop indexes both lists by `i`, so a differing length has to end the test here.
    ASSERT_EQ (report->frames.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (report->frames[i].module, expected[i].first) << i;
        EXPECT_EQ (report->frames[i].offset, expected[i].second) << i;
    }
}

TEST (CrashReport, WhatIsNoReportOrCutShortReadsAsWhatItHolds)
{
    // A report text and what may be read from it: whether it counts as a report, how many frames
    // it gives and whether it reached its end line.
    struct Case
    {
        const char* name;
        std::string text;
        bool isReport;
        size_t frames;
        bool complete;
    };

    // A signal with a readable number is what makes a text a report. With the map cut, even the
    // `pc` line gives no frame, as no mapping holds it. Cut in the frames, it gives 2: the `pc`
    // and the one whole return line, while the trailing "ret" is dropped. The `pc` in a mapping
    // without a file names no module and gives none. 500 return lines come out as 65 frames, and
    // that limit does not make the report incomplete.
    const Case cases[] = {
        { "nothing written", "", false, 0, false },
        { "garbage", std::string (100000, 'x') + "\nsignal\nsignal zz\n", false, 0, false },
        { "cut before its frames", "signal 0x6\n", true, 0, false },
        { "cut in the map", "signal 0x6\npc 0x7f0000001234\nmaps\n7f0000000000-7f00", true, 0, false },
        { "cut in its frames", "signal 0x6\npc 0x7f0000001234\n" + maps + "frames\nreturn 0x7f0000002001\nret", true, 2, false },
        { "a mapping without a file", "signal 0x6\npc 0x7f0000010010\n" + maps + "frames\nend\n", true, 0, true },
        { "more frames than any stack shows", "signal 0x6\npc 0x7f0000001234\n" + maps + "frames\n"
                                                  + [] { std::string many; for (int i = 0; i < 500; ++i) many += "return 0x7f0000001301\n"; return many; }()
                                                  + "end\n",
          true, 65, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto report = CrashReport::read (c.text);
        ASSERT_EQ (report.has_value(), c.isReport);

        // A text that is no report has no frames to compare.
        if (report)
        {
            EXPECT_EQ (report->frames.size(), c.frames);
            EXPECT_EQ (report->complete, c.complete);
        }
    }
}

TEST (CrashReport, ARealtimeThreadEndedForRunningWithoutAPauseReadsAsAHang)
{
    struct Case
    {
        const char* text;
        std::optional<std::string> reason;
    };

    // The value is in microseconds: 0x493e0 is 300000, so 0.3 s, and 0x249f0 is 150000, so 0.15 s.
    // Signal 0x18 is 24, SIGXCPU. A reason needs both that signal and the measured time, as the
    // last two cases each lack one of them.
    const Case cases[] = {
        { "signal 0x18\nranwithoutpause 0x493e0\nend\n", "Its audio thread ran without a pause for 0.3 s" },
        { "signal 0x18\nranwithoutpause 0x249f0\nend\n", "Its audio thread ran without a pause for 0.15 s" },
        { "signal 0x18\nend\n", std::nullopt },                      // a thread that was not real-time: RLIMIT_CPU's
        { "signal 0xb\nranwithoutpause 0x493e0\nend\n", std::nullopt }, // any other signal is a crash
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto report = CrashReport::read (c.text);
        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (describeRealtimeOverrun (*report), c.reason);
    }
}

TEST (CrashReport, TheTargetsFramesAreListedWithWhereTheyWereInlinedAndTheRestFolded)
{
    // Filled in directly instead of read from text, so that this test depends on the description
    // alone.
    CrashReport report;
    report.signal = 11;
    report.faultAddress = 0;
    report.complete = true;
    report.frames = { { "/lib/libc.so.6", 0x10 }, { "/copies/A.vst3/Contents/x86_64-linux/A.so", 0x1234 },
                      { "/copies/A.vst3/Contents/x86_64-linux/A.so", 0x2000 }, { "/copies/A.vst3/Contents/x86_64-linux/A.so", 0x2100 },
                      { "/usr/lib/marrowick-helper", 0x300 } };
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // this a test for a prefix.
    const auto isTarget = [] (const std::string& module) { return module.rfind ("/copies/A.vst3/", 0) == 0; };

    // Symbols belong to frames by index, so the list is as long as the frames, and an entry left
    // empty means that no name was found.
    std::vector<FrameSymbol> symbols (report.frames.size());
    symbols[1] = { "crash()", "/src/A.cpp:12", {} };
    symbols[3] = { "check(int)", "/src/A.cpp:20", { { "A::process(float*)", "/src/A.cpp:31" }, { "A::processBlock()", "" } } };
    // The helper's frame has a name too, yet it is folded away below, since the folding goes by
    // module.
    symbols[4] = { "main", "", {} };

    // Frame 2 has no symbol and shows as "?". Frames 0 and 4 are outside the target and share one
    // closing line, although the first of them comes before the target's frames. An inlined
    // function without a location is listed without "at".
    EXPECT_EQ (describeCrash (report, symbols, isTarget),
               (std::vector<std::string> { "at address 0x0", "crash() at /src/A.cpp:12 (A.so+0x1234)", "? (A.so+0x2000)",
                                           "check(int) at /src/A.cpp:20 (A.so+0x2100)",
                                           "  inlined into A::process(float*) at /src/A.cpp:31",
                                           "  inlined into A::processBlock()",
                                           "... 2 frames in libc.so.6, marrowick-helper" }));

    // An empty list, unlike a list of empty entries, stands for a missing addr2line and adds this
    // note at the end.
    EXPECT_EQ (describeCrash (report, {}, isTarget).back(),
               "(addr2line from binutils is not installed: frames show as module and offset)");

    report.complete = false;
    // With symbols given, the note about the cut report is the one that comes last.
    EXPECT_EQ (describeCrash (report, symbols, isTarget).back(), "(the crash report was cut short: frames may be missing)");
}
} // namespace
