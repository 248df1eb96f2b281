/*
 * Loads broken bundles through the processor and compares the window's status line and failure
 * reason with the exact text expected. A table pairs each kind of breakage with a function that
 * makes its bundle, and one loop runs them through the same fixture processor. Two further tests
 * follow the reason after it appears: beside a target that keeps running, and through the events
 * that must clear it. The last one calls the demangler directly, without a processor.
 */
#include "support/LifecycleFixture.h"

#include "hosting/LoadFailureReason.h"

// The reason after a failed load's message: each way a developer's build fails to load, with a
// real bundle broken that way, loaded through the framework's hosting.

namespace
{
using quarn::isInstrumentBuild;
using testkit::BuiltTarget;
using testkit::Lifecycle;

using LoadFailureReason = Lifecycle;

/** Overwrites bytes of `file` from `offset` on, as a build for another machine differs. */
void patch (const juce::File& file, size_t offset, std::initializer_list<juce::uint8> bytes)
{
    // The file is changed in memory and written back whole, so its length and its other bytes stay
    // as they were.
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    ASSERT_GT (data.getSize(), offset + bytes.size());

    // `offset` moves on with each byte: offset 18 with { 183, 0 } writes bytes 18 and 19.
    for (auto byte : bytes)
        data[offset++] = (char) byte;

    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

TEST_F (LoadFailureReason, EachBrokenBuildSaysWhyAfterTheUsualMessage)
{
    struct Case
    {
        const char* what;
        // The row holds a function, not a finished bundle, so a bundle is made when its case runs
        // and can use the fixture's folder.
        std::function<juce::File (LoadFailureReason&)> makeBundle;
        juce::String message, reason;
    };

    // Gives back a function that makes the bundle later. It keeps just the pointer `name`, which
    // is enough for the string literals passed here, as they live as long as the program.
    const auto broken = [] (const char* name) { return [name] (LoadFailureReason&) { return testkit::brokenBundle (name); }; };

    const Case cases[] = {
        { "a symbol declared but never defined", broken ("UndefinedSymbol"),
          "No VST3 plugin in UndefinedSymbol.vst3",
          "The library would not load: Contents/x86_64-linux/UndefinedSymbol.so: undefined symbol: "
          "_ZN9brokenkit6Reverb7processEPKfi (brokenkit::Reverb::process(float const*, int))" },
        { "a library it links that is not there", broken ("MissingLibrary"),
          "No VST3 plugin in MissingLibrary.vst3",
          "The library would not load: libmarrowick_vanished.so: cannot open shared object file: No such file or directory" },
        { "no factory", broken ("NoFactory"),
          "No VST3 plugin in NoFactory.vst3",
          "The library loaded, but it exports no GetPluginFactory" },
        { "an entry point that says no", broken ("EntryFails"),
          "No VST3 plugin in EntryFails.vst3",
          "The library loaded, but its ModuleEntry returned false" },
        { "a factory without an audio module", broken ("LonelyController"),
          "No VST3 plugin in LonelyController.vst3",
          "Its factory holds no audio-module class, only Lonely Controller (Component Controller Class)" },
        { "a factory whose text fields are full, with no terminating zero", broken ("Brimful"),
          "No VST3 plugin in Brimful.vst3",
          "Its factory holds no audio-module class, only Brimful Controller, its name as long as the field that holds it. "
          "(Component Controller Class, full)" },
        { "a factory that makes no component", broken ("Phantom"),
          "No VST3 plugin in Phantom.vst3",
          "Its factory's audio module Phantom could not be created or did not initialise" },
        { "a factory that makes its plug-in for the scan only", broken ("Fickle"),
          "Load failed: Unable to load VST-3 plug-in file",
          "Its factory returned no component for Fickle" },
        { "a constructor that throws", [] (LoadFailureReason& t)
          {
              // The text after the colon in the reason is this exception's message, so the two
              // strings must be changed together.
              return t.makeBundle ("<testtarget throwInConstructor=\"no impulse response at /tmp/hall.wav\"/>", "Thrower").getBundle();
          },
          "No VST3 plugin in Thrower.vst3",
          "The plug-in threw std::runtime_error while it was being made: no impulse response at /tmp/hall.wav" },
        { "no binary at all", [] (LoadFailureReason& t)
          {
              // Creating the readme creates its parent folders as well, so the bundle exists as a
              // folder but has no directory for a binary.
              auto bundle = t.folder.getChildFile ("Hollow.vst3");
              bundle.getChildFile ("Contents/Resources/readme.txt").create();
              return bundle;
          },
          "No VST3 plugin in Hollow.vst3",
          "The library would not load: Contents/x86_64-linux/Hollow.so: cannot open shared object file: No such file or directory" },
        { "not a shared library", [] (LoadFailureReason& t)
          {
              auto& bundle = t.makeBundle ({}, "Text");
              // The text is 19 bytes long, less than the 64 bytes of a 64-bit ELF header, which is
              // why the loader's words are "file too short". A longer text would get a different
              // error.
              bundle.getBinary().replaceWithText ("this is no library\n");
              return bundle.getBundle();
          },
          "No VST3 plugin in Text.vst3",
          "The library would not load: Contents/x86_64-linux/Text.so: file too short (the file there is not a shared library)" },
        { "a 32-bit build", [] (LoadFailureReason& t)
          {
              auto& bundle = t.makeBundle ({}, "Narrow");
              // Byte 4 of an ELF file holds its class, 1 for 32-bit and 2 for 64-bit. The rest of
              // the file stays a 64-bit build, as the loader refuses it on this byte already.
              patch (bundle.getBinary(), 4, { 1 }); // ELFCLASS32
              return bundle.getBundle();
          },
          "No VST3 plugin in Narrow.vst3",
          "The library would not load: Contents/x86_64-linux/Narrow.so: wrong ELF class: ELFCLASS32" },
        { "a build for another machine", [] (LoadFailureReason& t)
          {
              auto& bundle = t.makeBundle ({}, "Foreign");
              // Bytes 18 and 19 hold the machine, low byte first: 183 + 0 * 256 = 183. The loader
              // passes over such a file as if it were absent, so its own words mislead and the
              // reason adds what the file is built for.
              patch (bundle.getBinary(), 18, { 183, 0 }); // EM_AARCH64
              return bundle.getBundle();
          },
          "No VST3 plugin in Foreign.vst3",
          "The library would not load: Contents/x86_64-linux/Foreign.so: cannot open shared object file: No such file or "
          "directory (the file there is built for AArch64, and this host runs on x86_64)" },
        { "only the other kind of plug-in", [] (LoadFailureReason& t)
          {
              // Whichever kind this build hosts, the bundle is of the opposite one, and the
              // expected texts below are chosen by the same constant.
              return t.makeBundle ({}, "Other", isInstrumentBuild ? BuiltTarget::effect : BuiltTarget::instrument).getBundle();
          },
          isInstrumentBuild ? "Effects are not supported" : "Instruments are not supported",
          isInstrumentBuild ? "The bundle holds the effect Test Effect; Marrowick Instrument hosts instruments"
                            : "The bundle holds the instrument Test Instrument; Marrowick Audio hosts effects, and "
                              "instruments whose categories include Fx" },
    };

    // The cases share one processor without an unload between them, so a message or reason left
    // over from the case before would show up as a mismatch.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bundle = c.makeBundle (*this);

        EXPECT_FALSE (processor->load (bundle, nullptr, false));

        EXPECT_EQ (processor->getWindowState().statusText, c.message) << "the message stays as it always was";
        EXPECT_TRUE (processor->getWindowState().statusIsError);
        EXPECT_EQ (processor->getWindowState().failureReason, c.reason);
        EXPECT_EQ (processor->hostedInstance(), nullptr);
        EXPECT_TRUE (testkit::privateCopyNames().isEmpty()) << "the copy goes once the reason is known";
    }
}

TEST_F (LoadFailureReason, AFailedPickOverARunningTargetShowsItsReasonToo)
{
    ASSERT_TRUE (processor->load (makeBundle ({}, "Running").getBundle(), nullptr, false));

    EXPECT_FALSE (processor->load (testkit::brokenBundle ("NoFactory"), nullptr, false));

    // A target was running before the failed pick, and it must stay: the failure is shown without
    // taking the instance out of service.
    EXPECT_NE (processor->hostedInstance(), nullptr);
    EXPECT_EQ (processor->getWindowState().statusText, "No VST3 plugin in NoFactory.vst3");
    EXPECT_EQ (processor->getWindowState().failureReason, "The library loaded, but it exports no GetPluginFactory");
}

TEST_F (LoadFailureReason, GoesWithTheFailureItExplains)
{
    struct Case
    {
        const char* what;
        // What happens after the failure, and must leave no reason behind.
        std::function<void (LoadFailureReason&)> next;
    };

    // Nothing creates Gone.vst3, so the first case replaces one failure by another. The old reason
    // must go even though an error is still shown.
    const Case cases[] = {
        { "a failure without a reason", [] (LoadFailureReason& t) { t.processor->load (t.folder.getChildFile ("Gone.vst3"), nullptr, false); } },
        { "a load that works", [] (LoadFailureReason& t) { t.processor->load (t.makeBundle ({}, "Fine").getBundle(), nullptr, false); } },
        { "a dismissed failure", [] (LoadFailureReason& t) { t.processor->dismissFailure(); } },
        { "the user's unload", [] (LoadFailureReason& t) { t.processor->unload(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts without a target, whatever the one before left: the load that works
        // leaves its target running.
        processor->unload();
        processor->load (testkit::brokenBundle ("EntryFails"), nullptr, false);
        // Without a reason to begin with, the check after `next` would pass without having tested
        // anything.
        ASSERT_TRUE (processor->getWindowState().failureReason.isNotEmpty());

        c.next (*this);

        EXPECT_TRUE (processor->getWindowState().failureReason.isEmpty()) << processor->getWindowState().statusText;
    }
}

TEST (LoadFailureReasonText, DemanglesOnlyWhatIsMangled)
{
    // The digits are name lengths, 7 for Example and 5 for hello, and the final i is an int
    // parameter.
    EXPECT_EQ (quarn::hosting::demangled ("_ZN7Example5helloEi"), "Example::hello(int)");
    // A plain C name gives an empty string, not the name itself, so a caller can tell that there
    // is nothing to add.
    EXPECT_EQ (quarn::hosting::demangled ("GetPluginFactory"), "");
    // The _Z prefix alone is not enough: a name that does not parse gives an empty string too.
    EXPECT_EQ (quarn::hosting::demangled ("_Znot-a-name"), "");
}
} // namespace
