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

TEST (CrashReport, FramesStartAtTheCrashingInstructionAndNameTheirModuleAndOffset)
{
    // The unwinder's own frames (the handler, the signal's return) come before the crash.
    const auto report = CrashReport::read ("signal 0xb\naddress 0x10\npc 0x7f0000001234\n"
                                           "frame 0x560000000100\nframe 0x560000000200\nframe 0x7f0000001234\n"
                                           "frame 0x7f0000002001\nframe 0x560000000301\nframe 0x1234\n" + maps);
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->signal, 11);
    EXPECT_EQ (report->faultAddress, 0x10u);

    const std::vector<std::pair<std::string, std::uintptr_t>> expected {
        { "/copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so", 0x1234 },
        { "/copies/My Plugin.vst3/Contents/x86_64-linux/My Plugin.so", 0x2000 }, // a return address, one back into its call
        { "/usr/lib/marrowick-helper", 0x300 },
    }; // and the address no mapping holds is left out

    ASSERT_EQ (report->frames.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (report->frames[i].module, expected[i].first) << i;
        EXPECT_EQ (report->frames[i].offset, expected[i].second) << i;
    }
}

TEST (CrashReport, WhatIsNoReportOrCutShortReadsAsWhatItHolds)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool isReport;
        size_t frames;
    };

    const Case cases[] = {
        { "nothing written", "", false, 0 },
        { "garbage", std::string (100000, 'x') + "\nsignal\nsignal zz\n", false, 0 },
        { "cut before its frames", "signal 0x6\n", true, 0 },
        { "cut in the map", "signal 0x6\npc 0x7f0000001234\nmaps\n7f0000000000-7f00", true, 0 },
        { "a mapping without a file", "signal 0x6\npc 0x7f0000010010\n" + maps, true, 0 },
        { "more frames than any stack shows", "signal 0x6\npc 0x7f0000001234\nframe 0x7f0000001234\n"
                                                  + [] { std::string many; for (int i = 0; i < 500; ++i) many += "frame 0x7f0000001301\n"; return many; }() + maps,
          true, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto report = CrashReport::read (c.text);
        ASSERT_EQ (report.has_value(), c.isReport);

        if (report)
        {
            EXPECT_EQ (report->frames.size(), c.frames);
        }
    }
}

TEST (CrashReport, TheTargetsFramesAreListedAndTheRestFolded)
{
    CrashReport report;
    report.signal = 11;
    report.faultAddress = 0;
    report.frames = { { "/lib/libc.so.6", 0x10 }, { "/copies/A.vst3/Contents/x86_64-linux/A.so", 0x1234 },
                      { "/copies/A.vst3/Contents/x86_64-linux/A.so", 0x2000 }, { "/usr/lib/marrowick-helper", 0x300 } };
    const auto isTarget = [] (const std::string& module) { return module.rfind ("/copies/A.vst3/", 0) == 0; };

    const std::vector<FrameSymbol> symbols { {}, { "crash()", "/src/A.cpp:12" }, {}, { "main", "" } };
    EXPECT_EQ (describeCrash (report, symbols, isTarget),
               (std::vector<std::string> { "at address 0x0", "crash() at /src/A.cpp:12 (A.so+0x1234)", "? (A.so+0x2000)",
                                           "... 2 frames in libc.so.6, marrowick-helper" }));

    EXPECT_EQ (describeCrash (report, {}, isTarget).back(),
               "(addr2line from binutils is not installed: frames show as module and offset)");
}
} // namespace
