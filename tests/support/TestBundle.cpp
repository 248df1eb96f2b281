/*
 * Locates the test plug-ins the build made and gives a test its own copy of one, configured
 * through an XML file inside the copied bundle. The constructor copies the bundle, renames the
 * binary if the bundle's name differs, then writes the config; rewriteConfig() later replaces that
 * config and moves the file times forward. Failed steps are recorded as test failures and the code
 * carries on.
 */
#include "TestBundle.h"

#include <gtest/gtest.h>

namespace testkit
{
namespace
{
    juce::File binaryOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
    }

    /** File times here have a resolution of a second, so "later" must be a second later. */
    void makeNewer (const juce::File& file)
    {
        const auto previous = file.getLastModificationTime();
        const auto now = juce::Time::getCurrentTime();
        // A stamp may run ahead of the clock: a file stamped 12:00:05 and rewritten at 12:00:05.4
        // gets 12:00:06, and again at 12:00:05.8 gets 12:00:07.
        const auto next = now > previous + juce::RelativeTime::seconds (1.0) ? now : previous + juce::RelativeTime::seconds (1.0);

        EXPECT_TRUE (file.setLastModificationTime (next)) << file.getFullPathName();
    }
} // namespace

juce::File brokenBundle (const juce::String& name)
{
    const auto bundle = juce::File (MARROWICK_BROKEN_BUNDLE_FOLDER).getChildFile (name + ".vst3");
    EXPECT_TRUE (binaryOf (bundle).existsAsFile()) << "not built: " << bundle.getFullPathName();
    return bundle;
}

juce::File builtBundle (BuiltTarget target)
{
    // Any value not named here falls through to the plain synth.
    const auto* name = target == BuiltTarget::effect            ? "TestEffect.vst3"
                     : target == BuiltTarget::instrument        ? "TestInstrument.vst3"
                     : target == BuiltTarget::fxInstrument      ? "TestFxInstrument.vst3"
                     : target == BuiltTarget::pangoFxInstrument ? "TestPangoFxInstrument.vst3"
                                                                : "PlainSynth.vst3";
    return juce::File (MARROWICK_BUNDLE_FOLDER).getChildFile (name);
}

TestBundle::TestBundle (BuiltTarget target, const juce::File& folder, const juce::String& configXml, const juce::String& bundleName)
{
    const auto source = builtBundle (target);
    bundle = folder.getChildFile ((bundleName.isNotEmpty() ? bundleName : source.getFileNameWithoutExtension()) + ".vst3");

    EXPECT_TRUE (source.isDirectory()) << "not built: " << source.getFullPathName();
    EXPECT_TRUE (source.copyDirectoryTo (bundle)) << bundle.getFullPathName();

    // The copy still holds the binary under its built name, while getBinary() derives the name
    // from the new bundle, so `bundle` must be set first. Without a rename both paths are equal
    // and nothing moves.
    const auto copiedBinary = getBinary().getSiblingFile (source.getFileNameWithoutExtension() + ".so");

    if (copiedBinary != getBinary())
    {
        EXPECT_TRUE (copiedBinary.moveFileTo (getBinary())) << getBinary().getFullPathName();
    }

    writeConfig (configXml);
}

juce::File TestBundle::getBinary() const
{
    return binaryOf (bundle);
}

juce::File TestBundle::getConfigFile() const
{
    return bundle.getChildFile ("Contents/Resources/testtarget.xml");
}

void TestBundle::rewriteConfig (const juce::String& configXml)
{
    writeConfig (configXml);

    // An empty config leaves no file to stamp, so the binary alone shows the change.
    if (getConfigFile().existsAsFile())
        makeNewer (getConfigFile());

    makeNewer (getBinary());
}

void TestBundle::writeConfig (const juce::String& configXml)
{
    const auto file = getConfigFile();

    if (configXml.isEmpty())
    {
        // deleteFile() also succeeds when there was no file.
        EXPECT_TRUE (file.deleteFile()) << file.getFullPathName();
        return;
    }

    EXPECT_TRUE (file.getParentDirectory().createDirectory()) << file.getFullPathName();
    EXPECT_TRUE (file.replaceWithText (configXml)) << file.getFullPathName();
}
} // namespace testkit
