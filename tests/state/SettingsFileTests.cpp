/*
 * Checks where the settings file lives, how it is written, and how reads and writes behave when it
 * is missing, foreign, damaged or cannot be created. The settings are attributes on the root
 * element of a small XML file, reached through static functions, so the file on disk is the state
 * the tests share. The fixture therefore removes the data directory before and after each test.
 * Many tests plant a file or write through the settings, then parse the result again to look at
 * the root tag and its attributes.
 */
#include "plugin/MarrowickProcessor.h"
#include "state/MarrowickSettings.h"

#include <gtest/gtest.h>

namespace
{
// Each test starts with no data directory beside the runner and leaves none behind.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override    { removeDataDirectory(); }
    void TearDown() override { removeDataDirectory(); }

    static void removeDataDirectory()
    {
        const auto folder = quarn::hosting::MarrowickSettings::getDataDirectory();
        // The path may hold a folder or, after the last test, a plain file; either way nothing may
        // be left for the next test.
        folder.deleteRecursively();
        folder.deleteFile();
    }

    static juce::File settingsFile() { return quarn::hosting::MarrowickSettings::getSettingsFile(); }

    static void writeRaw (const juce::String& text)
    {
        // The folder was removed in SetUp, so it has to be made before a file can be placed in it.
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (text);
    }

    // Gives null when the file is missing or does not parse, so callers assert on it before using
    // it.
    static std::unique_ptr<juce::XmlElement> document() { return juce::parseXML (settingsFile()); }
};

TEST_F (SettingsFile, OutsideABundleLivesInMarrowickDataBesideTheExecutable)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (quarn::hosting::MarrowickSettings::getDataDirectory(), executable.getSiblingFile ("Marrowick Data"));
    EXPECT_EQ (settingsFile().getParentDirectory(), quarn::hosting::MarrowickSettings::getDataDirectory());
}

TEST_F (SettingsFile, InsideABundleLivesInTheUsersApplicationData)
{
    const auto bundle = juce::File ("/opt/plugins/Some Plugin.vst3");
    // Only the path is examined: this bundle need not exist on the machine. The .vst3 folder above
    // the binary is what selects the user's application data.
    const auto executable = bundle.getChildFile ("Contents/x86_64-linux/Some Plugin.so");
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Application Support/Quarn Ostrel/Marrowick");

    EXPECT_EQ (quarn::hosting::MarrowickSettings::dataDirectoryFor (executable), expected);
    EXPECT_FALSE (expected.exists()) << "computing the directory must not create it";

    // The same layout without the .vst3 ending on the outer folder is no bundle, so the directory
    // falls back to the one beside the binary.
    const auto notABundle = juce::File ("/opt/plugins/Some Plugin/Contents/x86_64-linux/Some Plugin.so");
    EXPECT_EQ (quarn::hosting::MarrowickSettings::dataDirectoryFor (notABundle), notABundle.getSiblingFile ("Marrowick Data"));
}

TEST_F (SettingsFile, EachBuildHasItsOwnFile)
{
    EXPECT_EQ (settingsFile().getFileName(),
               quarn::isInstrumentBuild ? "settings-instrument.xml" : "settings-audio.xml");
}

TEST_F (SettingsFile, NothingStoredReadsEmpty)
{
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), juce::String());
    // Reading must not create the file as a side effect.
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (SettingsFile, FirstWriteCreatesTheMissingDirectory)
{
    // Makes sure the write below really starts without a directory; otherwise the test would prove
    // nothing.
    ASSERT_FALSE (quarn::hosting::MarrowickSettings::getDataDirectory().exists());

    quarn::hosting::MarrowickSettings::rememberTarget (juce::File ("/home/dev/build/My Synth.vst3"));

    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), "/home/dev/build/My Synth.vst3");
}

TEST_F (SettingsFile, IsWrittenInTheFrameworksDefaultTextFormat)
{
    // This path is long on purpose. The target attribute comes to 65 characters, past the limit of
    // 60, so browseFolder starts a new line. That one has only 30, so extra stays beside it.
    quarn::hosting::MarrowickSettings::write ("target", "/home/developer/projects/granular-synth/build/Synth.vst3");
    quarn::hosting::MarrowickSettings::write ("browseFolder", "/home/dev/build");
    quarn::hosting::MarrowickSettings::write ("extra", "x");

    // XML declaration, CR LF line ends, and the next attribute wrapped onto a new line
    // (indented under the first) once the attributes on a line pass 60 characters.
    EXPECT_EQ (settingsFile().loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<MarrowickSettings target=\"/home/developer/projects/granular-synth/build/Synth.vst3\"\r\n"
               "                   browseFolder=\"/home/dev/build\" extra=\"x\"/>\r\n");
}

TEST_F (SettingsFile, KeysAreKeptIndependently)
{
    quarn::hosting::MarrowickSettings::write ("browseFolder", "/a");
    quarn::hosting::MarrowickSettings::rememberTarget (juce::File ("/a/B.vst3"));
    // Writing a key again replaces its value and leaves the target stored in between as it was.
    quarn::hosting::MarrowickSettings::write ("browseFolder", "/c");

    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), "/a/B.vst3");
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("browseFolder"), "/c");
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("Target"), juce::String()) << "keys are case-sensitive";
}

TEST_F (SettingsFile, ForgettingTheOnlyKeyLeavesAnEmptyRoot)
{
    quarn::hosting::MarrowickSettings::rememberTarget (juce::File ("/a/B.vst3"));
    // An empty File forgets the target: the attribute is removed, not stored as an empty string,
    // while the file and its root stay.
    quarn::hosting::MarrowickSettings::rememberTarget (juce::File());

    auto xml = document();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MarrowickSettings");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST_F (SettingsFile, RootTagDifferingOnlyInCaseIsUpdatedInPlace)
{
    writeRaw ("<marrowicksettings browseFolder=\"/keep\"/>");

    quarn::hosting::MarrowickSettings::write ("target", "/t.vst3");

    auto xml = document();
    ASSERT_NE (xml, nullptr);
    // The tag keeps its lower-case spelling, which shows that the existing root was updated and
    // not replaced, and browseFolder survives with it.
    EXPECT_EQ (xml->getTagName(), "marrowicksettings");
    EXPECT_EQ (xml->getStringAttribute ("browseFolder"), "/keep");
    EXPECT_EQ (xml->getStringAttribute ("target"), "/t.vst3");
}

TEST_F (SettingsFile, ForeignRootIsReadButReplacedOnWrite)
{
    writeRaw ("<OtherProgram target=\"/old.vst3\" colour=\"red\"/>");

    // Reading does not look at the root's tag, so a value is found under another program's root.
    // Writing does look at it.
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), "/old.vst3");

    quarn::hosting::MarrowickSettings::write ("browseFolder", "/new");

    auto xml = document();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MarrowickSettings");
    // One attribute means that neither the old target nor colour was carried over into the new
    // root.
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("browseFolder"), "/new");
}

TEST_F (SettingsFile, DamagedFilesReadEmptyAndAreReplacedByTheNextWrite)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock content;
    };

    // The zero bytes inside are part of the data, so its size is taken with sizeof and not from a
    // string length.
    const char binary[] = { '\0', '\x01', '\xff', '\xfe', '<', '\0', 'x' };
    const Case cases[] = {
        { "empty", {} },
        { "truncated", juce::MemoryBlock ("<MarrowickSettings target=\"/a.vst3", 34) },
        { "binary", juce::MemoryBlock (binary, sizeof (binary)) },
        { "text", juce::MemoryBlock ("not xml at all", 14) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty place, so the valid file written at the end of the
        // previous one cannot hide a failure.
        removeDataDirectory();
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile().replaceWithData (c.content.getData(), c.content.getSize()));

        EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), juce::String());

        quarn::hosting::MarrowickSettings::write ("browseFolder", "/b");
        auto xml = document();
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "MarrowickSettings");
        // Only the new key is present: nothing is rescued from the damaged content, not even the
        // target of the truncated case.
        EXPECT_EQ (xml->getNumAttributes(), 1);
        EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("browseFolder"), "/b");
    }
}

TEST_F (SettingsFile, UnwritableDataDirectoryLosesTheSettingQuietly)
{
    // A plain file where the data directory should be: the folder cannot be created.
    const auto folder = quarn::hosting::MarrowickSettings::getDataDirectory();
    ASSERT_TRUE (folder.replaceWithText ("in the way"));

    // The write fails without a crash or an exception, and the value is simply not there when read
    // back.
    quarn::hosting::MarrowickSettings::rememberTarget (juce::File ("/a/B.vst3"));

    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), juce::String());
    // The file in the way is not deleted to make room for the folder.
    EXPECT_TRUE (folder.existsAsFile());
}
} // namespace
