// What the lifecycle reads of a user's bundle: its property list, to recognise our own builds,
// and its files, to copy and fingerprint them. Bundles come from the user's build, so odd ones
// must end in a faithful copy or a refusal, and never hang or depend on files outside the copy.

#include "support/LifecycleFixture.h"
#include "state/MarrowickSettings.h"
#include "bundles/Fingerprint.h"

#include "bundles/BundleCopier.h"
#include "bundles/BundleWalk.h"
#include "bundles/OwnBuild.h"
#include "bundles/PrivateCopy.h"
#include "support/NamedPipe.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using testkit::Lifecycle;

// Writes the block as the only content of Plist.vst3 in the given folder. The name is fixed, so a
// second call with the same folder replaces the first property list, and each table case therefore
// gets a folder of its own.
juce::File bundleWithPropertyList (const testkit::TemporaryFolder& folder, const juce::MemoryBlock& propertyList)
{
    const auto bundle = folder.getChildFile ("Plist.vst3");
    const auto file = bundle.getChildFile ("Contents/Info.plist");
    file.getParentDirectory().createDirectory();
    file.replaceWithData (propertyList.getData(), propertyList.getSize());
    return bundle;
}

// The block holds the UTF-8 bytes without a terminating zero, as a file on disk would, because
// getNumBytesAsUTF8 does not count the terminator.
juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The content goes in verbatim, with no escaping, so a case can pass odd tags, spacing or nested
// dicts. The text ends with the closing tags of dict and plist, which the oversized case below
// cuts off again to add more entries.
juce::String plistWith (const juce::String& dictContent)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dictContent + "</dict>\n</plist>\n";
}

// Each table case differs from an accepted property list in one respect, so a wrong result points
// at the rule that broke. The oversized list needs more building than a table row allows and comes
// after the loop.
TEST (OwnBuild, OnlyAnXmlPropertyListWithOurIdentifierIsOneOfUs)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock propertyList;
        bool isOwn;
    };

    // The literals are split after the hex escapes on purpose: a hex escape takes in every hex
    // digit that follows, so the C of CFBundleIdentifier or the c of com would otherwise become
    // part of the byte before it.
    static const char binaryBytes[] = "bplist00\xd1\x01\x02_\x10\x12" "CFBundleIdentifier_\x10\x1e" "com.quarnostrel.marrowickaudio";
    // One byte less than the array, to leave out the zero that the compiler adds to a string
    // literal.
    const juce::MemoryBlock binaryPropertyList (binaryBytes, sizeof (binaryBytes) - 1);

    // About 600 KB of opening tags (200,000 times three bytes) that are never closed. A parser
    // that calls itself once per nested element could run out of stack here, so the refusal has to
    // come without descending that far.
    const auto deep = []
    {
        juce::MemoryOutputStream s;
        s << "<plist>";

        for (int i = 0; i < 200000; ++i)
            s << "<a>";

        return s.toString();
    }();

    // The accepted rows show how loose the match is: tag names and the identifier may differ in
    // case, spaces around key and value are ignored, and the key need not come first. The refused
    // rows show its limits: the value must be the string element belonging to a key element in the
    // outermost dict, and a document whose plist is never closed counts for nothing, even with our
    // identifier in it.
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
        testkit::TemporaryFolder folder;
        EXPECT_EQ (quarn::hosting::isOwnBuild (bundleWithPropertyList (folder, c.propertyList)), c.isOwn);
    }

    testkit::TemporaryFolder folder;
    // Nothing has created this bundle, so there is neither a folder nor a property list to read,
    // and the answer must still be a plain no.
    EXPECT_FALSE (quarn::hosting::isOwnBuild (folder.getChildFile ("NoPlist.vst3")));

    // Far larger than a property list could be, with our identifier at the start.
    juce::MemoryOutputStream large;
    // Drops the closing dict tag and all after it, leaving the dict open so that the filler
    // entries land inside it.
    large << plistWith ("<key>CFBundleIdentifier</key><string>com.quarnostrel.marrowickaudio</string>").upToLastOccurrenceOf ("</dict>", false, false);

    // Each filler entry is 75 bytes, so it takes roughly 28,000 of them to reach 2 MiB.
    while (large.getDataSize() < 2 * 1024 * 1024)
        large << "<key>filler</key><string>0123456789012345678901234567890123456789</string>\n";

    // Closing both elements keeps the document well formed. It would pass as ours if it were
    // small, so the refusal below can only come from its size.
    large << "</dict></plist>";
    EXPECT_FALSE (quarn::hosting::isOwnBuild (bundleWithPropertyList (folder, large.getMemoryBlock())));
}

// Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody does
// here. A check that simply opened the property list would hang the lifecycle on such a bundle.
TEST (OwnBuild, APropertyListThatIsANamedPipeIdentifiesNothingAndIsNeverWaitedOn)
{
    testkit::TemporaryFolder folder;
    const auto bundle = folder.getChildFile ("Piped.vst3");
    const testkit::NamedPipe pipe (bundle.getChildFile ("Contents/Info.plist"));
    ASSERT_TRUE (pipe.exists());

    // Starts as true so that the last expectation fails unless the call really came back and
    // stored false.
    auto isOwn = true;
    EXPECT_TRUE (pipe.callReturns ([&] { isOwn = quarn::hosting::isOwnBuild (bundle); })) << "it waited for a writer";
    EXPECT_FALSE (isOwn);
}

// The cases above use handwritten property lists. This one reads those of the bundles that were
// really built, so an identifier changed in the build but not in the check, or the other way
// round, shows up here. The test effect is the counterexample.
TEST (OwnBuild, TheBuiltBundlesAreRecognised)
{
    const auto bundles = juce::File (MARROWICK_BUNDLE_FOLDER);

    EXPECT_TRUE (quarn::hosting::isOwnBuild (bundles.getChildFile ("Marrowick Instrument.vst3")));
    EXPECT_TRUE (quarn::hosting::isOwnBuild (bundles.getChildFile ("Marrowick Audio.vst3")));
    EXPECT_FALSE (quarn::hosting::isOwnBuild (testkit::builtBundle (testkit::BuiltTarget::effect)));
}

//==============================================================================
using BundleCopy = Lifecycle;

// A link whose target stays inside the bundle is reproduced as a link, never followed. That keeps
// the copy self-contained, since a relative target resolves within the copy, and it keeps a link
// to a parent folder from being walked for ever.
TEST_F (BundleCopy, LinksInsideTheBundleAreCopiedAsLinksEvenWhenTheyLoop)
{
    auto& bundle = makeBundle ({}, "Linked");
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
    ASSERT_TRUE (resources.getChildFile ("data.txt").create().wasOk());
    ASSERT_EQ (::symlink ("data.txt", resources.getChildFile ("alias.txt").getFullPathName().toRawUTF8()), 0);
    // Read from Contents/Resources, the first step up is Contents and the second is the bundle
    // itself, so following this link leads back to the link again without end.
    ASSERT_EQ (::symlink ("../..", resources.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);

    // The fingerprint walks the same tree as the copy, so coming back at all is half of what is
    // checked here.
    const auto fingerprint = quarn::hosting::fingerprintOf (bundle.getBundle());
    EXPECT_FALSE (fingerprint.isEmpty());

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;

    const auto copied = processor->getLoadedCopy().getChildFile ("Contents/Resources");
    EXPECT_TRUE (copied.getChildFile ("alias.txt").isSymbolicLink());
    // The native target is the text stored in the link, not the file it resolves to. Comparing the
    // text shows that the link was not rewritten to an absolute path into the original bundle.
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
    // The binary has to be moved away before the link is made, because symlink fails when its path
    // already exists.
    ASSERT_TRUE (binary.moveFileTo (builtBinary));
    ASSERT_EQ (::symlink (builtBinary.getFullPathName().toRawUTF8(), binary.getFullPathName().toRawUTF8()), 0);

    const auto assets = folder.getChildFile ("assets");
    ASSERT_TRUE (assets.getChildFile ("presets").createDirectory().wasOk());
    assets.getChildFile ("presets/warm.txt").replaceWithText ("warm");
    // This link is relative and stays within assets, so it still resolves once the whole folder
    // has been copied.
    ASSERT_EQ (::symlink ("presets/warm.txt", assets.getChildFile ("default.txt").getFullPathName().toRawUTF8()), 0);
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
    ASSERT_TRUE (resources.createDirectory().wasOk());
    // Three steps up from Contents/Resources lead past Contents and the bundle to the test folder,
    // where assets lies. A relative link can thus leave the bundle just as an absolute one does.
    ASSERT_EQ (::symlink ("../../../assets", resources.getChildFile ("assets").getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;

    const auto copy = processor->getLoadedCopy();
    // The binary is looked up under the name of the copy's own folder, not as Linked.so, because a
    // VST3 bundle on Linux names its binary after itself.
    const auto copiedBinary = copy.getChildFile ("Contents/x86_64-linux/" + copy.getFileNameWithoutExtension() + ".so");
    EXPECT_FALSE (copiedBinary.isSymbolicLink());
    // Compared before the build output is overwritten below, while its size is still that of the
    // real binary.
    EXPECT_EQ (copiedBinary.getSize(), builtBinary.getSize());
    EXPECT_FALSE (copy.getChildFile ("Contents/Resources/assets").isSymbolicLink());
    EXPECT_EQ (copy.getChildFile ("Contents/Resources/assets/presets/warm.txt").loadFileAsString(), "warm");
    EXPECT_EQ (copy.getChildFile ("Contents/Resources/assets/default.txt").getNativeLinkedTarget(), "presets/warm.txt")
        << "a link inside the linked folder stays a link";

    // A rebuild rewrites the output, not the bundle: the running copy is not touched.
    builtBinary.replaceWithText ("a half-written binary");
    EXPECT_NE (copiedBinary.loadFileAsString(), "a half-written binary");
}

// Here the link is the architecture folder itself, and nothing else is left in Contents, not even
// a property list. Finding the binary must therefore work through the link.
TEST_F (BundleCopy, ABundleWhoseContentsAreOnlyALinkLoads)
{
    auto& bundle = makeBundle ({}, "Linked");
    const auto contents = bundle.getBundle().getChildFile ("Contents");
    const auto output = folder.getChildFile ("build/x86_64-linux");
    ASSERT_TRUE (output.getParentDirectory().createDirectory().wasOk());
    // Moved out first, since the next step deletes all of Contents.
    ASSERT_TRUE (contents.getChildFile ("x86_64-linux").moveFileTo (output));
    ASSERT_TRUE (contents.deleteRecursively() && contents.createDirectory().wasOk());
    ASSERT_EQ (::symlink (output.getFullPathName().toRawUTF8(), contents.getChildFile ("x86_64-linux").getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;
    // The fingerprint recorded by the load is compared with a fresh one of the original bundle.
    // They agree only if both runs treat the linked folder alike and nothing changed in between; a
    // difference would look like a new build.
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
}

// A refusal must name the offending entry by its path within the bundle, quote the link's target
// as it was written, and leave no partial copy behind.
TEST_F (BundleCopy, BrokenLinksLoopsAndSpecialFilesAreRefusedSayingWhy)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& resources)> add;
        juce::String reason;
    };

    // The target is taken as text rather than as a file, so that a relative path reaches the link
    // unchanged.
    const auto linkAt = [] (const juce::File& resources, const char* name, const juce::String& target)
    {
        ::symlink (target.toRawUTF8(), resources.getChildFile (name).getFullPathName().toRawUTF8());
    };

    const auto gone = folder.getChildFile ("gone.so").getFullPathName();
    const auto all = folder.getFolder().getFullPathName();

    // The round case differs from the accepted loop link above in that its path climbs out of the
    // bundle and comes back by name. It has to be followed like any link leading out, and the
    // folder it names, Contents, contains the link: copying it would nest Contents in itself
    // without end. The same holds for the test folder, which contains Odd.vst3.
    const Case cases[] = {
        { "broken absolute link", [&] (const juce::File& r) { linkAt (r, "gone", gone); },
          "Contents/Resources/gone links to " + gone + ", which does not exist" },
        { "link to itself", [&] (const juce::File& r) { linkAt (r, "self", r.getChildFile ("self").getFullPathName()); },
          "Contents/Resources/self links to " + folder.getChildFile ("Odd.vst3/Contents/Resources/self").getFullPathName() + ", which is a loop of links" },
        { "link out and back into a folder being copied", [&] (const juce::File& r) { linkAt (r, "round", "../../../Odd.vst3/Contents"); },
          "Contents/Resources/round links to ../../../Odd.vst3/Contents, which holds the link itself" },
        { "link to a folder holding the bundle", [&] (const juce::File& r) { linkAt (r, "all", all); },
          "Contents/Resources/all links to " + all + ", which holds the link itself" },
        { "named pipe", [&] (const juce::File& r) { ::mkfifo (r.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600); },
          "Contents/Resources/pipe is a named pipe, not a file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made afresh under the same name for each case, since the expected reasons spell out
        // Odd.vst3.
        auto& bundle = makeBundle ({}, "Odd");
        const auto resources = bundle.getBundle().getChildFile ("Contents/Resources");
        ASSERT_TRUE (resources.createDirectory().wasOk());
        c.add (resources);

        EXPECT_FALSE (processor->load (bundle.getBundle(), nullptr, false));
        EXPECT_EQ (processor->getWindowState().statusText, "Copy failed: Odd.vst3");
        EXPECT_EQ (processor->getWindowState().failureReason, c.reason);
        EXPECT_TRUE (testkit::privateCopyNames().isEmpty());
        // The false means that links are not followed. The link called all names the whole test
        // folder, which would otherwise be emptied along with the bundle.
        bundle.getBundle().deleteRecursively (false);
    }
}

// Refusing to copy and refusing to walk are checked separately: the fingerprint must stay usable
// and unaffected by the data folder, while the load must fail with a reason.
TEST_F (BundleCopy, ALinkToMarrowicksOwnDataIsRefusedAndNeverWalked)
{
    // A link to a folder holding the data folder (a home folder, say) would copy the copy
    // into itself, and have the fingerprint walk all of it twice a second.
    const auto data = quarn::hosting::MarrowickSettings::getDataDirectory();
    ASSERT_TRUE (data.getChildFile ("hotreload").createDirectory().wasOk());
    const auto bundle = folder.getChildFile ("Nosy.vst3");
    const auto resources = bundle.getChildFile ("Contents/Resources");
    ASSERT_TRUE (resources.createDirectory().wasOk());
    ASSERT_EQ (::symlink (data.getFullPathName().toRawUTF8(), resources.getChildFile ("data").getFullPathName().toRawUTF8()), 0);

    const auto fingerprint = quarn::hosting::fingerprintOf (bundle);
    EXPECT_FALSE (fingerprint.isEmpty()) << "a bundle, whose load says why it fails";
    // Puts a new file below the linked folder between two fingerprints. If the link were followed,
    // the second would differ, and each private copy made would look like a change to the bundle.
    ASSERT_TRUE (data.getChildFile ("hotreload/Other 1.vst3/Contents/Info.plist").create().wasOk());
    EXPECT_EQ (quarn::hosting::fingerprintOf (bundle), fingerprint) << "Marrowick's own data is not walked";

    EXPECT_FALSE (processor->load (bundle, nullptr, false));
    EXPECT_EQ (processor->getWindowState().statusText, "Copy failed: Nosy.vst3");
    EXPECT_EQ (processor->getWindowState().failureReason, "Contents/Resources/data links to " + data.getFullPathName() + ", which holds Marrowick's own data folder");
    // The entry made by hand is still there and nothing was added for Nosy.vst3, so the refusal
    // neither left a copy nor removed somebody else's.
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray ("Other 1.vst3"));
}

// A copy taken while the build is still changing may mix old and new files. Such a copy must be
// dropped without an error and without disturbing the running target, and the bundle taken up
// later once it stays the same.
TEST_F (BundleCopy, ABuildThatChangesWhileItIsCopiedIsLoadedOnlyOnceItHoldsStill)
{
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a" }), "Busy");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    // Kept for comparison: the same instance and the same copy must still be in place after the
    // refused load.
    const auto running = processor->hostedInstance();
    const auto runningCopy = processor->getLoadedCopy();

    // A large file makes the copy take a while; a post-build step touches the binary meanwhile.
    const auto large = bundle.getBundle().getChildFile ("Contents/Resources/large.bin");
    juce::MemoryBlock bytes (64 * 1024 * 1024, true);
    ASSERT_TRUE (large.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto binary = bundle.getBinary();
    std::thread postBuildStep ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // Set five seconds ahead so that the time surely differs from the one the binary already
        // has, however coarse the file system's timestamps are.
        binary.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5.0));
    });

    const auto loaded = processor->load (bundle.getBundle(), nullptr, true);
    // Joined before anything is compared, so that the fingerprints taken below already include the
    // new modification time.
    postBuildStep.join();

    if (loaded)
    {
        // The copy beat the step on this machine: then it must have seen the finished build.
        EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
        GTEST_SKIP() << "the copy finished before the post-build step ran";
    }

    EXPECT_EQ (processor->hostedInstance(), running) << "the running target carries on";
    EXPECT_FALSE (processor->getWindowState().statusIsError) << processor->getWindowState().statusText;
    EXPECT_EQ (testkit::privateCopyNames(), juce::StringArray (runningCopy.getFileName())) << "the torn copy is gone";
    // The changed build counts as seen although it was not loaded.
    EXPECT_EQ (processor->getWatchedBuilds().seen, quarn::hosting::fingerprintOf (bundle.getBundle()));

    // Once it has held still, the watcher takes it up.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getLoadedCopy() != runningCopy && processor->hostedInstance() != nullptr; }, 10000));
    EXPECT_EQ (processor->getWatchedBuilds().loaded, quarn::hosting::fingerprintOf (bundle.getBundle()));
}

// 20 folders of 150 files make 3,000, well below the 10,000 entries at which a bundle is refused.
TEST_F (BundleCopy, ThousandsOfFilesAreCopiedAndFingerprinted)
{
    auto& bundle = makeBundle ({}, "Many");
    const auto resources = bundle.getBundle().getChildFile ("Contents/Resources/Samples");

    for (int folderIndex = 0; folderIndex < 20; ++folderIndex)
    {
        const auto set = resources.getChildFile ("Set " + juce::String (folderIndex));
        ASSERT_TRUE (set.createDirectory().wasOk());

        // Each file holds its own number, so a file copied under another's name would show in its
        // content.
        for (int file = 0; file < 150; ++file)
            set.getChildFile ("sample " + juce::String (file) + ".wav").replaceWithText (juce::String (file));
    }

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false)) << processor->getWindowState().statusText;

    const auto copied = processor->getLoadedCopy().getChildFile ("Contents/Resources/Samples");
    EXPECT_EQ (copied.findChildFiles (juce::File::findFiles, true).size(), 3000);
    EXPECT_EQ (copied.getChildFile ("Set 19/sample 149.wav").loadFileAsString(), "149");
}

TEST_F (BundleCopy, PermissionsAreKept)
{
    auto& bundle = makeBundle ({}, "Tools");
    const auto helper = bundle.getBundle().getChildFile ("Contents/Resources/helper.sh");
    ASSERT_TRUE (helper.create().wasOk());
    // 0750 is neither 0644 nor 0755, the modes that new files get under the common umask, so a
    // copy that merely created its files would fail. chmod sets the mode exactly, whatever the
    // umask.
    ASSERT_EQ (::chmod (helper.getFullPathName().toRawUTF8(), 0750), 0);

    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));

    // The word struct is required, because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ (::stat (processor->getLoadedCopy().getChildFile ("Contents/Resources/helper.sh").getFullPathName().toRawUTF8(), &info), 0);
    // The mask removes the file type bits that st_mode carries along with the permissions.
    EXPECT_EQ (info.st_mode & 0777, 0750u);
}

//==============================================================================
// Copies that must stop when asked: a large or linked tree takes minutes, and whoever waits
// for the copier (an unload, another pick, a host closing the project) waits for all of it.

/** A bundle holding one large file that takes no disk (a hole), so that copying it takes long
    enough to be stopped half-way. */
juce::File bundleWithLargeFile (const testkit::TemporaryFolder& folder, juce::int64 size)
{
    const auto bundle = folder.getChildFile ("Large.vst3");
    const auto large = bundle.getChildFile ("Contents/Resources/large.bin");
    // The checks in this helper are EXPECT rather than ASSERT because a fatal check returns
    // without a value, which a function returning a file cannot do. Creating the file first
    // matters, as truncate only resizes one that exists.
    EXPECT_TRUE (large.create().wasOk());
    EXPECT_EQ (::truncate (large.getFullPathName().toRawUTF8(), (off_t) size), 0);
    return bundle;
}

// 2 GiB, half of the 4 GiB at which a bundle is refused for its size, so the walk lets it through
// and the copy really starts. The cast comes before the shift because the result, 2,147,483,648,
// does not fit a 32-bit int.
constexpr juce::int64 largeFileSize = (juce::int64) 2 << 30;

/** Whether a file below `folder` has begun to grow, waited for on this thread for up to 20 s. */
bool waitForACopyToGrow (const juce::File& folder)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // Searches the whole tree on each round, since the caller does not know what the copy will
        // be called. An empty file does not count: only a size above zero shows that the copying
        // of content has begun.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
            if (file.getSize() > 0)
                return true;

        juce::Thread::sleep (1);
    }

    return false;
}

/** What this process has written so far, as the kernel counts it. */
juce::int64 bytesWrittenByThisProcess()
{
    std::ifstream io ("/proc/self/io");
    std::string key;
    juce::int64 value = 0;

    // Each line of that file is a name with its colon, then a number, so reading a word and a
    // number at a time walks it line by line. wchar counts the bytes handed to write calls,
    // whether or not they reached a disk and even if the file is deleted afterwards.
    while (io >> key >> value)
        if (key == "wchar:")
            return value;

    ADD_FAILURE() << "/proc/self/io says nothing of what was written";
    return 0;
}

// makePrivateCopy keeps its caller busy until it ends, so the cancelling has to come from a second
// thread.
TEST (CopyCancellation, ACopyCancelledHalfWayEndsCancelledAndLeavesNothing)
{
    testkit::TemporaryFolder folder;
    const auto bundle = bundleWithLargeFile (folder, largeFileSize);
    const auto hotreload = folder.getChildFile ("hotreload");
    ASSERT_TRUE (hotreload.createDirectory().wasOk());

    quarn::hosting::CopyCancellation cancellation;
    std::thread canceller ([&] {
        // Only an EXPECT, so cancel is called even if the copy never grew, and the test still
        // comes to its end.
        EXPECT_TRUE (waitForACopyToGrow (hotreload)) << "the copy never began";
        cancellation.cancel();
    });

    const auto made = quarn::hosting::makePrivateCopy (bundle, hotreload, &cancellation);
    canceller.join();

    EXPECT_TRUE (made.cancelled);
    EXPECT_EQ (made.copy, juce::File());
    EXPECT_EQ (hotreload.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing is left of it";
}

// The test thread only waits after constructing the copier, so the copy runs on another thread.
// Destroying the copier must stop that copy and clean up before it returns, since the checks
// follow at once.
TEST (CopyCancellation, DestroyingABundleCopierCancelsItsCopy)
{
    testkit::TemporaryFolder folder;
    const auto bundle = bundleWithLargeFile (folder, largeFileSize);
    const auto hotreload = folder.getChildFile ("hotreload");
    ASSERT_TRUE (hotreload.createDirectory().wasOk());
    // Declared before the copier, whose callback refers to it, so it is still there if the copier
    // is destroyed on an early exit from the test.
    std::atomic<bool> finished { false };
    const auto writtenBefore = bytesWrittenByThisProcess();

    auto copier = std::make_unique<quarn::hosting::BundleCopier> (bundle, hotreload, quarn::hosting::fingerprintOf,
                                                                   [&] { finished = true; });
    ASSERT_TRUE (waitForACopyToGrow (hotreload)) << "the copy never began";
    copier.reset();

    // A copy carried through would write at least 2 GiB. Staying below 1 GiB shows that it was
    // stopped rather than finished and then deleted, which the empty folder alone could not tell
    // apart.
    EXPECT_LT (bytesWrittenByThisProcess() - writtenBefore, largeFileSize / 2) << "the copy went on to its end";
    EXPECT_FALSE (finished) << "a cancelled copy is reported to nobody";
    EXPECT_EQ (hotreload.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing is left of it";
}

// The copy is started by restoring a project and is then cut short by destroying the processor on
// another thread, while this thread keeps handling messages.
TEST (CopyCancellation, DestroyingAProcessorWhileItsRestoreCopiesCancelsTheCopy)
{
    const testkit::CleanDataDirectory clean;
    testkit::TemporaryFolder folder;
    const auto bundle = bundleWithLargeFile (folder, largeFileSize);
    auto processor = std::make_unique<MarrowickProcessor>();

    juce::XmlElement project ("Marrowick");
    project.setAttribute ("bundle", bundle.getFullPathName());
    project.createNewChildElement ("Slots");
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (project, chunk);

    // A host thread hands over the project; the restore copies its target on the message thread.
    std::thread ([&] { processor->setStateInformation (chunk.getData(), (int) chunk.getSize()); }).join();
    const auto writtenBefore = bytesWrittenByThisProcess();
    std::atomic<bool> destroyed { false };

    std::thread host ([&]
    {
        EXPECT_TRUE (waitForACopyToGrow (quarn::hosting::MarrowickSettings::getHotreloadFolder())) << "the copy never began";
        processor.reset(); // the host closes the project meanwhile, on a thread of its own
        // Set only after the processor is gone, so messages are handled during the whole
        // destruction.
        destroyed = true;
    });

    // The restore needs the message thread, so waiting with a plain join here would keep the copy
    // from starting. The limit of 60 s leaves room for the 20 s wait for growth and the
    // destruction after it.
    EXPECT_TRUE (testkit::pumpUntil ([&] { return destroyed.load(); }, 60000));
    host.join();

    EXPECT_LT (bytesWrittenByThisProcess() - writtenBefore, largeFileSize / 2) << "the destruction waited for the whole copy";
    EXPECT_EQ (quarn::hosting::MarrowickSettings::getHotreloadFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (CopyCancellation, AFileThatIsANamedPipeIsRefusedAtOnceRatherThanWaitedOn)
{
    // What the file copy meets when a file is swapped for a pipe after the walk looked at it.
    testkit::TemporaryFolder folder;
    const auto pipe = folder.getChildFile ("pipe");
    const auto copied = folder.getChildFile ("copied");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> returned { false };
    quarn::hosting::CopyResult result;
    // Run on a thread of its own, so that a copy that blocks can be noticed and released. The
    // result is stored before the flag is set and read only after the join.
    std::thread copying ([&] {
        result = quarn::hosting::copyRegularFile (pipe, copied);
        returned = true;
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (! returned && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    // Noted before the rescue loop below, which ends only once the copy has returned and would
    // hide that it was late.
    const bool returnedInTime = returned;

    // A writer that comes and goes ends a wait for one, so that a failing test still ends.
    while (! returned)
    {
        // Without blocking, opening a pipe for writing fails while nobody has it open for reading,
        // hence the repeated tries. Once a reader is waiting, the open releases it, and the close
        // gives it the end of the file.
        if (const auto writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close (writer);

        juce::Thread::sleep (10);
    }

    copying.join();
    EXPECT_TRUE (returnedInTime) << "the copy waited for a writer to the pipe";
    EXPECT_EQ (result.copy, juce::File());
    EXPECT_FALSE (result.cancelled);
    EXPECT_FALSE (copied.exists());
}
//==============================================================================
TEST (BundleCopyBounds, WhatNoBundleHoldsIsRefusedSayingWhy)
{
    testkit::TemporaryFolder folder;
    const auto home = folder.getChildFile ("home");
    // The destination lies three levels below home, so a link to home would take the copy into its
    // own source.
    const auto hotreload = home.getChildFile (".config/Marrowick/hotreload");
    ASSERT_TRUE (hotreload.createDirectory().wasOk());

    const auto many = folder.getChildFile ("many");
    ASSERT_TRUE (many.createDirectory().wasOk());

    // The loop includes the limit itself, so it makes one file more than is allowed. They lie
    // outside the bundle and count only when the link to them is followed.
    for (int i = 0; i <= quarn::hosting::BundleWalk::maxEntries; ++i)
        ASSERT_TRUE (many.getChildFile (juce::String (i)).create().wasOk());

    // Returns the step that adds the link, named after its target: home or many. The inner
    // function keeps its own copy of the target, as it runs long after this call has returned.
    const auto linkTo = [] (const juce::File& target)
    {
        return [target] (const juce::File& resources)
        {
            ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), resources.getChildFile (target.getFileName()).getFullPathName().toRawUTF8()), 0);
        };
    };

    struct Case
    {
        const char* what;
        std::function<void (const juce::File& resources)> add;
        juce::String reason;
    };

    const Case cases[] = {
        { "a link to a folder holding Marrowick's data", linkTo (home),
          "Contents/Resources/home links to " + home.getFullPathName() + ", which holds Marrowick's own data folder" },
        { "a link to more files than any bundle holds", linkTo (many),
          "the bundle holds more than 10,000 files and folders, counting what Contents/Resources/many links to" },
        { "more bytes than any bundle holds", [] (const juce::File& resources)
          {
              // A hole: it takes no disk.
              const auto huge = resources.getChildFile ("huge.bin");
              ASSERT_TRUE (huge.create().wasOk());
              // One byte above the limit, and the file's size alone decides: nothing of that
              // length has to be written or read for the refusal.
              ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) quarn::hosting::BundleWalk::maxBytes + 1), 0);
          },
          "the bundle holds more than 4 GiB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bundle = folder.getChildFile ("Wide.vst3");
        const auto resources = bundle.getChildFile ("Contents/Resources");
        ASSERT_TRUE (resources.createDirectory().wasOk());
        c.add (resources);

        const auto made = quarn::hosting::makePrivateCopy (bundle, hotreload);

        EXPECT_EQ (made.copy, juce::File());
        EXPECT_EQ (made.failure, c.reason);
        EXPECT_EQ (hotreload.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing is left of it";
        // Every case reuses the name Wide.vst3, so it must be gone before the next one. Links are
        // not followed, which spares the folders home and many that they name.
        ASSERT_TRUE (bundle.deleteRecursively (false));
    }
}
} // namespace
