// The framework's VST3 hosting as cmake/JuceMends.cmake mends it for Windows, loading the
// bundles this build makes as a DAW would.
#include "support/HostedPlugin.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

namespace juce
{
// Defined in the mended hosting; our core declares them in source/hosting.
String hostedModuleFailure (const File& bundle);
void releaseHostedModule (const String& bundlePath);
} // namespace juce

namespace
{
struct BuiltPlugin
{
    testkit::BuiltTarget target;
    const char* bundleName;
    const char* pluginName;
    bool isInstrument;
};

void PrintTo (const BuiltPlugin& built, std::ostream* out)
{
    *out << built.pluginName;
}

class BundleFolders : public ::testing::TestWithParam<BuiltPlugin> {};

TEST_P (BundleFolders, AreOpenedThroughTheirInnerDllAndPlayABlock)
{
    const auto& built = GetParam();
    const auto bundle = testkit::builtBundle (built.target);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-win").getChildFile (built.bundleName).existsAsFile())
        << "the DLL is where a Windows bundle keeps it";

    auto hosted = testkit::loadPlugin (bundle);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error << "; " << juce::hostedModuleFailure (bundle);
    EXPECT_EQ (hosted.description.name, built.pluginName);
    EXPECT_EQ (hosted.description.isInstrument, built.isInstrument);

    auto& instance = *hosted.instance;
    instance.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 256);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    instance.releaseResources();

    hosted.instance.reset();
    juce::releaseHostedModule (bundle.getFullPathName());
}

INSTANTIATE_TEST_SUITE_P (TestPlugins, BundleFolders,
                          ::testing::Values (BuiltPlugin { testkit::BuiltTarget::effect, "TestEffect.vst3", "Test Effect", false },
                                             BuiltPlugin { testkit::BuiltTarget::instrument, "TestInstrument.vst3", "Test Instrument", true }),
                          [] (const auto& testCase) { return juce::File::createLegalFileName (testCase.param.pluginName).removeCharacters (" ").toStdString(); });

// Neighbourly.vst3 imports marrowick_neighbour.dll, which it ships beside its binary. Loaded
// without its folder on the search path, the library does not load at all; loaded as the mended
// hosting does, it loads and then gives no factory, which is all it knows to do.
TEST (BundleFolders, FindTheDllsABuildShipsBesideItsBinary)
{
    const auto bundle = juce::File (MARROWICK_BUNDLE_FOLDER).getChildFile ("Neighbourly.vst3");
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-win/marrowick_neighbour.dll").existsAsFile());

    const auto hosted = testkit::loadPlugin (bundle);
    EXPECT_EQ (hosted.instance, nullptr);
    EXPECT_EQ (juce::hostedModuleFailure (bundle), "its GetPluginFactory returned no factory");
}
} // namespace
