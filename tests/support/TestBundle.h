#pragma once

#include "HostedPlugin.h"
#include "TemporaryFolder.h"

#include <juce_core/juce_core.h>

namespace testkit
{
/** The test plug-ins the build makes; copies of them stand in for any hosted plug-in. */
enum class BuiltTarget
{
    effect,
    instrument,
    fxInstrument,      // an instrument whose categories also name it an effect
    pangoFxInstrument, // the same, linking pango, a GObject-based system library
    plainSynth         // one made without the framework, with hidden parameters (tests/targets/plain)
};

/** Where the build put a test plug-in's bundle. Tests copy it rather than load it, since its
    behaviour comes from a config file inside the bundle. */
juce::File builtBundle (BuiltTarget target);

/** Where the build put one of its broken bundles (cmake/TestTargets.cmake): "UndefinedSymbol",
    "MissingLibrary", "NoFactory", "EntryFails", "LonelyController", "Phantom" or "Fickle". */
juce::File brokenBundle (const juce::String& name);

/** A copy of a built test plug-in with its own configuration, in a folder the test owns.

    The config is the XML text of Contents/Resources/testtarget.xml, whose format is described
    in tests/targets/TargetConfig.h (the plain synth reads none). An empty config writes no file, which means all defaults.
    The plug-in reads the file when an instance is created, so a rewritten config shows in the
    next instance: to a host, that is a rebuilt plug-in.
*/
class TestBundle
{
public:
    /** Copies the built bundle to `folder`/`bundleName`.vst3 (by default the built bundle's
        name). Under another name the binary is renamed too, as VST3 hosts look for
        Contents/x86_64-linux/<bundle name>.so. Failures are reported as test failures. */
    TestBundle (BuiltTarget target,
                const juce::File& folder,
                const juce::String& configXml = {},
                const juce::String& bundleName = {});

    const juce::File& getBundle() const noexcept { return bundle; }
    juce::File getBinary() const;
    juce::File getConfigFile() const;

    /** Replaces the config the way a rebuild replaces a plug-in: the config file and the binary
        both get a newer modification time, even within the same second as the last write. */
    void rewriteConfig (const juce::String& configXml);

private:
    void writeConfig (const juce::String& configXml);

    juce::File bundle;
};
} // namespace testkit
