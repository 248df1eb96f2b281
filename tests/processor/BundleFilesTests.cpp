// What the lifecycle reads of a user's bundle: its property list, to recognise our own builds,
// and its files, to copy and fingerprint them. Bundles come from the user's build, so odd ones
// must end in a faithful copy or a refusal, and never hang or depend on files outside the copy.

#include "LifecycleFixture.h"

#include "processor/OwnBuild.h"
#include "processor/PrivateCopy.h"
#include "support/NamedPipe.h"

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using testkit::Lifecycle;

juce::File bundleWithPropertyList (const testkit::TemporaryFolder& folder, const juce::MemoryBlock& propertyList)
{
    const auto bundle = folder.getChildFile ("Plist.vst3");
    const auto file = bundle.getChildFile ("Contents/Info.plist");
    file.getParentDirectory().createDirectory();
    file.replaceWithData (propertyList.getData(), propertyList.getSize());
    return bundle;
}

// The byte count leaves out the terminating zero, so the file holds just the text.
juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The content lands directly in the top-level dict, so a case that needs a deeper key has to bring
// its own nested dict.
juce::String plistWith (const juce::String& dictContent)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dictContent + "</dict>\n</plist>\n";
}

TEST (OwnBuild, OnlyAnXmlPropertyListWithOurIdentifierIsOneOfUs)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock propertyList;
        bool isOwn;
    };

    // The literal is split before "CFBundleIdentifier" and "com" because C and c are hex digits
    // and would otherwise be read as part of the preceding \x escape.
    static const char binaryBytes[] = "bplist00\xd1\x01\x02_\x10\x12" "CFBundleIdentifier_\x10\x1e" "com.quarnostrel.marrowickaudio";
    // One byte less than the array, to leave out the terminating zero. The identifier is readable
    // in these bytes, yet the case expects a refusal, since only the XML form counts.
    const juce::MemoryBlock binaryPropertyList (binaryBytes, sizeof (binaryBytes) - 1);

    const auto deep = []
    {
        juce::MemoryOutputStream s;
        s << "<plist>";

        // Makes about 600 KB of open tags, none of them closed. A parser that recurses once per
        // level could run out of stack here, so the answer has to be a plain false rather than a
        // crash.
        for (int i = 0; i < 200000; ++i)
            s << "<a>";

        return s.toString();
    }();

    // Together the rows say that the key must be a key element directly in the top-level dict,
    // followed by a string element. Letter case and surrounding spaces do not matter, and
    // "com.quarnostrel.marrowick.next" shows that more than the two built identifiers are
    // accepted. The malformed row lacks only the closing plist tag.
    const Case cases[] = {
        { "the instrument build", textBlock (plistWith ("<key>CFBundleIdentifier</key>\n<string>com.quarnostrel.marrowickinstrument</string>\n")), true },
        { "spaces and another case", textBlock (plistWith ("<KEY> CFBundleIdentifier </KEY><String> COM.QuarnOstrel.MarrowickAudio </String>")), true },
        { "a later key", textBlock (plistWith ("<key>CFBundleName</key><string>x</string><key>CFBundleIdentifier</key><string>com.quarnostrel.marrowick.next</string>")), true },
        { "someone else's", textBlock (plistWith ("<key>CFBundleIdentifier</key><string>org.testkit.testeffect</string>")), false },
        { "the key in another element", textBlock (plistWith ("<string>CFBundleIdentifier</string><string>com.quarnostrel.marrowickaudio</string>")), false },
        { "a value that is not a string", textBlock (plistWith ("<key>CFBundleIdentifier</key><data>com.quarnostrel.marrowickaudio</data>")), false },
        { "the key in a nested dict", textBlock (plistWith ("<key>x</key><dict><key>CFBundleIdentifier</key><string>com.quarnostrel.marrowickaudio</string></dict>")), false },
        { "a binary property list", binaryPropertyList, false },
        { "malformed", textBlock ("<plist><dict><key>CFBundleIdentifier</key><string>com.quarnostrel.marrowickaudio</string></dict>"), false },
        { "empty", {}, false },
        { "deeply nested", textBlock (deep), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new folder for each case keeps one case's property list from being read by the next.
        testkit::TemporaryFolder folder;
        EXPECT_EQ (quarn::hosting::isOwnBuild (bundleWithPropertyList (folder, c.propertyList)), c.isOwn);
    }

    testkit::TemporaryFolder folder;
    EXPECT_FALSE (quarn::hosting::isOwnBuild (folder.getChildFile ("NoPlist.vst3")));

    // Far larger than a property list could be, with our identifier at the start.
    juce::MemoryOutputStream large;
    // Cutting at the last closing dict tag leaves the dict open, so the filler pairs go inside it.
    // The tags are added back after the loop, which keeps the XML well formed and leaves size as
    // the reason for the refusal.
    large << plistWith ("<key>CFBundleIdentifier</key><string>com.quarnostrel.marrowickaudio</string>").upToLastOccurrenceOf ("</dict>", false, false);

    while (large.getDataSize() < 2 * 1024 * 1024)
        large << "<key>filler</key><string>0123456789012345678901234567890123456789</string>\n";

    large << "</dict></plist>";
    EXPECT_FALSE (quarn::hosting::isOwnBuild (bundleWithPropertyList (folder, large.getMemoryBlock())));
}

TEST (OwnBuild, APropertyListThatIsANamedPipeIdentifiesNothingAndIsNeverWaitedOn)
{
    testkit::TemporaryFolder folder;
    const auto bundle = folder.getChildFile ("Piped.vst3");
    const testkit::NamedPipe pipe (bundle.getChildFile ("Contents/Info.plist"));
    // Without this check a pipe that could not be made would look like a missing property list,
    // and the test would pass for the wrong reason.
    ASSERT_TRUE (pipe.exists());

    // Starts as true so that the final check fails unless the call really ran and answered false.
    // Opening a pipe for reading normally blocks until something opens it for writing, which is
    // the wait being ruled out.
    auto isOwn = true;
    EXPECT_TRUE (pipe.callReturns ([&] { isOwn = quarn::hosting::isOwnBuild (bundle); })) << "it waited for a writer";
    EXPECT_FALSE (isOwn);
}

TEST (OwnBuild, TheBuiltBundlesAreRecognised)
{
    // Uses the bundles that the build produced, so a change of identifier in the build that the
    // recogniser does not follow fails here, though the handwritten lists above would still pass.
    const auto bundles = juce::File (MARROWICK_BUNDLE_FOLDER);

    EXPECT_TRUE (quarn::hosting::isOwnBuild (bundles.getChildFile ("Marrowick Instrument.vst3")));
    EXPECT_TRUE (quarn::hosting::isOwnBuild (bundles.getChildFile ("Marrowick Audio.vst3")));
    EXPECT_FALSE (quarn::hosting::isOwnBuild (testkit::builtBundle (testkit::BuiltTarget::effect)));
}

//==============================================================================
using BundleCopy = Lifecycle;

TEST_F (BundleCopy, LinksInsideTheBundleAreCopiedAsLinksEvenWhenTheyLoop)
{
    auto& bundle = makeBundle ({}, "Linked");
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
    ASSERT_TRUE (resources.getChildFile ("data.txt").create().wasOk());
    ASSERT_EQ (::symlink ("data.txt", resources.getChildFile ("alias.txt").getFullPathName().toRawUTF8()), 0);
    // A link is resolved from the folder that holds it: from Contents/Resources, "../.." is the
    // bundle itself. Code that followed it would go round through loop/Contents/Resources/loop
    // without end.
    ASSERT_EQ (::symlink ("../..", resources.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);

    const auto fingerprint = MarrowickProcessor::fingerprintOf (bundle.getBundle());
    EXPECT_FALSE (fingerprint.isEmpty());

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->statusText;

    const auto copied = processor->getLoadedCopy().getChildFile ("Contents/Resources");
    EXPECT_TRUE (copied.getChildFile ("alias.txt").isSymbolicLink());
    // The link text must be unchanged. Being relative, it then names the file beside it in the
    // copy and not the one in the user's bundle.
    EXPECT_EQ (copied.getChildFile ("alias.txt").getNativeLinkedTarget(), "data.txt");
    EXPECT_EQ (copied.getChildFile ("loop").getNativeLinkedTarget(), "../..");
}

TEST_F (BundleCopy, LinksLeadingOutOfTheBundleAreCopiedAsWhatTheyName)
{
    // A common development layout: the bundle's binary, or a folder of it, links to the build
    // output, often by an absolute path. The copy must not depend on that output.
    auto& bundle = makeBundle ({}, "Linked");
    const auto binary = bundle.getBinary();
    const auto builtBinary = folder.getChildFile ("build/Linked.so");
    ASSERT_TRUE (builtBinary.getParentDirectory().createDirectory().wasOk());
    // The binary has to be moved away first, because symlink() fails when the path is already
    // taken.
    ASSERT_TRUE (binary.moveFileTo (builtBinary));
    ASSERT_EQ (::symlink (builtBinary.getFullPathName().toRawUTF8(), binary.getFullPathName().toRawUTF8()), 0);

    const auto assets = folder.getChildFile ("assets");
    ASSERT_TRUE (assets.getChildFile ("presets").createDirectory().wasOk());
    assets.getChildFile ("presets/warm.txt").replaceWithText ("warm");
    // This link stays inside the assets folder, unlike the one made below, so the two together
    // test both treatments in one copy.
    ASSERT_EQ (::symlink ("presets/warm.txt", assets.getChildFile ("default.txt").getFullPathName().toRawUTF8()), 0);
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
    ASSERT_TRUE (resources.createDirectory().wasOk());
    // Three steps up from Contents/Resources lead past Contents and the bundle to the folder
    // around it, so the link leaves the bundle although it is relative.
    ASSERT_EQ (::symlink ("../../../assets", resources.getChildFile ("assets").getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->statusText;

    const auto copy = processor->getLoadedCopy();
    // The binary in the copy is named after the copy's own folder, not after "Linked", so its path
    // is built from the copy's name.
    const auto copiedBinary = copy.getChildFile ("Contents/x86_64-linux/" + copy.getFileNameWithoutExtension() + ".so");
    EXPECT_FALSE (copiedBinary.isSymbolicLink());
    EXPECT_EQ (copiedBinary.getSize(), builtBinary.getSize());
    EXPECT_FALSE (copy.getChildFile ("Contents/Resources/assets").isSymbolicLink());
    EXPECT_EQ (copy.getChildFile ("Contents/Resources/assets/presets/warm.txt").loadFileAsString(), "warm");
    EXPECT_EQ (copy.getChildFile ("Contents/Resources/assets/default.txt").getNativeLinkedTarget(), "presets/warm.txt")
        << "a link inside the linked folder stays a link";

    // A rebuild rewrites the output, not the bundle: the running copy is not touched.
    builtBinary.replaceWithText ("a half-written binary");
    EXPECT_NE (copiedBinary.loadFileAsString(), "a half-written binary");
}

TEST_F (BundleCopy, BrokenLinksLoopsAndSpecialFilesAreRefused)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& resources)> add;
    };

    // The second link leaves the bundle by its text and comes back into Contents, and the third
    // names a folder that contains the bundle. Replacing either with what it names would copy the
    // bundle into itself without end. A pipe has no contents to copy, and reading it could wait
    // forever.
    const Case cases[] = {
        { "broken absolute link", [&] (const juce::File& r) { ::symlink (folder.getChildFile ("gone.so").getFullPathName().toRawUTF8(), r.getChildFile ("gone").getFullPathName().toRawUTF8()); } },
        { "link out and back into a folder being copied", [&] (const juce::File& r) { ::symlink ("../../../Odd.vst3/Contents", r.getChildFile ("round").getFullPathName().toRawUTF8()); } },
        { "link to a folder holding the bundle", [&] (const juce::File& r) { ::symlink (folder.getFolder().getFullPathName().toRawUTF8(), r.getChildFile ("all").getFullPathName().toRawUTF8()); } },
        { "named pipe", [&] (const juce::File& r) { ::mkfifo (r.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& bundle = makeBundle ({}, "Odd");
        const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
        ASSERT_TRUE (resources.createDirectory().wasOk());
        c.add (resources);

        EXPECT_FALSE (processor->load (bundle.getBundle(), nullptr, false));
        EXPECT_EQ (processor->statusText, "Copy failed: Odd.vst3");
        // No load succeeds in this test, so any name found here would be a partial copy left by
        // the refused one.
        EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
        // Passing false keeps the deletion from following links; otherwise the link to the
        // surrounding folder would take everything in it along. The bundle has to go because the
        // next case builds one with the same name.
        bundle.getBundle().deleteRecursively (false);
    }
}

TEST_F (BundleCopy, ABuildThatChangesWhileItIsCopiedIsLoadedOnlyOnceItHoldsStill)
{
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a" }), "Busy");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    const auto running = processor->hostedInstance();
    const auto runningCopy = processor->getLoadedCopy();

    // A large file makes the copy take a while; a post-build step touches the binary meanwhile.
    const auto large = bundle.getBundle().getChildFile ("Contents/Resources/large.bin");
    // 64 MiB of zeros; the content is irrelevant, only the time it takes to copy.
    juce::MemoryBlock bytes (64 * 1024 * 1024, true);
    ASSERT_TRUE (large.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto binary = bundle.getBinary();
    std::thread postBuildStep ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // Only the time stamp changes, not the bytes, so noticing the change depends on
        // modification times. Five seconds ahead differs clearly from the old stamp even where a
        // file system stores times coarsely.
        binary.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5.0));
    });

    const auto loaded = processor->load (bundle.getBundle(), nullptr, true);
    // Joined before any check can leave the test, since destroying a thread that is still joinable
    // ends the whole program.
    postBuildStep.join();

    // Which side wins depends on the machine's speed, so both outcomes are allowed for. A
    // successful load must match the bundle as it is now, after the step has finished.
    if (loaded)
    {
        // The copy beat the step on this machine: then it must have seen the finished build.
        EXPECT_EQ (processor->loadedFingerprint, MarrowickProcessor::fingerprintOf (bundle.getBundle()));
        GTEST_SKIP() << "the copy finished before the post-build step ran";
    }

    EXPECT_EQ (processor->hostedInstance(), running) << "the running target carries on";
    EXPECT_FALSE (processor->statusIsError) << processor->statusText;
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (runningCopy.getFileName())) << "the torn copy is gone";
    // The changed build is recorded as seen although it was not loaded. The loaded fingerprint
    // catches up only when the watcher takes the build, as the last check confirms.
    EXPECT_EQ (processor->seenFingerprint, MarrowickProcessor::fingerprintOf (bundle.getBundle()));

    // Once it has held still, the watcher takes it up.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getLoadedCopy() != runningCopy && processor->hostedInstance() != nullptr; }, 10000));
    EXPECT_EQ (processor->loadedFingerprint, MarrowickProcessor::fingerprintOf (bundle.getBundle()));
}

TEST_F (BundleCopy, ThousandsOfFilesAreCopiedAndFingerprinted)
{
    auto& bundle = makeBundle ({}, "Many");
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources/Samples");

    for (int folderIndex = 0; folderIndex < 20; ++folderIndex)
    {
        const auto set = resources.getChildFile ("Set " + juce::String (folderIndex));
        ASSERT_TRUE (set.createDirectory().wasOk());

        // Each file holds its own number, so a copy with the right names but mixed-up or empty
        // contents can be told apart.
        for (int file = 0; file < 150; ++file)
            set.getChildFile ("sample " + juce::String (file) + ".wav").replaceWithText (juce::String (file));
    }

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->statusText;

    const auto copied = processor->getLoadedCopy().getChildFile ("Contents/Resources/Samples");
    // 20 folders of 150 files make 3000, counted through all subfolders.
    EXPECT_EQ (copied.findChildFiles (juce::File::findFiles, true).size(), 3000);
    EXPECT_EQ (copied.getChildFile ("Set 19/sample 149.wav").loadFileAsString(), "149");
}

TEST_F (BundleCopy, PermissionsAreKept)
{
    auto& bundle = makeBundle ({}, "Tools");
    const auto helper = bundle.getBundle().getChildFile ("Contents/Resources/helper.sh");
    ASSERT_TRUE (helper.create().wasOk());
    // Mode 0750 gives the owner everything, the group read and execute, and others nothing. New
    // files do not normally get this mode, so it appears in the copy only if it was carried over.
    ASSERT_EQ (::chmod (helper.getFullPathName().toRawUTF8(), 0750), 0);

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    // The word struct is needed because the function stat() hides the type of the same name.
    struct stat info {};
    ASSERT_EQ (::stat (processor->getLoadedCopy().getChildFile ("Contents/Resources/helper.sh").getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits: a regular file reports 0100750, which leaves 0750.
    EXPECT_EQ (info.st_mode & 0777, 0750u);
}
} // namespace
