/*
 * Checks what a host can learn about the two built plug-ins, by three routes: the framework's VST3
 * scan and instances, the raw factory of the opened module, and the component interface behind a
 * live instance. The table of builds holds the expected values, and the fixture runs its tests
 * once for each row. describe() scans a bundle and instantiate() builds on that description, so a
 * failed scan shows up as a null instance too. The last test stands apart from the fixture because
 * it needs both plug-ins alive at once.
 */
#include "PluginModule.h"
#include "status/StatusReport.h"
#include "support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A test's parameters live as long as the test framework's registry, which goes after the JUCE
// leak detector has counted what is left: they hold nothing the detector counts.
struct Build
{
    // Serves twice: as the plug-in name expected from the host and, with .vst3 added, as the
    // bundle's file name.
    const char* name;
    // Also the expected answer for MIDI in and MIDI out, and what allows MIDI controller
    // parameters after the slots.
    bool instrument;
    const char* categories;
    Steinberg::int32 classFlags;
    // Names in bus order; the size is the number of input buses expected.
    std::vector<const char*> inputBuses;
};

const Build builds[] = {
    { "Marrowick Instrument", true, "Instrument|Tools", 2, { "Sidechain" } },
    { "Marrowick Audio", false, "Fx|Tools", 0, { "Input", "Sidechain" } },
};

// Builds the path without looking at the disk; the first test asserts that the folder is there.
juce::File bundleOf (const Build& build)
{
    return juce::File (MARROWICK_BUNDLE_FOLDER).getChildFile (juce::String (build.name) + ".vst3");
}

// Reads up to the terminating zero, so the text must have one.
juce::String fromUnicode (const Steinberg::char16* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

class MarrowickIdentity : public ::testing::TestWithParam<Build>
{
protected:
    // Gives null unless the scan finds exactly one type, although the factory lists two classes.
    std::unique_ptr<juce::PluginDescription> describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundleOf (GetParam()).getFullPathName());

        if (found.size() != 1)
            return {};

        // A copy, because `found` deletes its own description on return.
        return std::make_unique<juce::PluginDescription> (*found[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        auto description = describe();

        if (description == nullptr)
            return {};

        juce::String error;
        // The instance is handed out unprepared: the tests that use it read properties and
        // interfaces and run no audio.
        return format.createInstanceFromDescription (*description, 48000.0, 512, error);
    }

    juce::VST3PluginFormat format;
};

TEST_P (MarrowickIdentity, HostListsItWithItsIdentity)
{
    const auto& build = GetParam();
    ASSERT_TRUE (bundleOf (build).isDirectory()) << bundleOf (build).getFullPathName();

    auto description = describe();
    ASSERT_NE (description, nullptr);

    EXPECT_EQ (description->name, build.name);
    EXPECT_EQ (description->manufacturerName, "Quarn Ostrel");
    EXPECT_EQ (description->version, "0.1.4");
    EXPECT_EQ (description->category, build.categories);
    EXPECT_EQ (description->isInstrument, build.instrument);
    EXPECT_EQ (description->pluginFormatName, "VST3");
}

TEST_P (MarrowickIdentity, FactoryAnnouncesBothClasses)
{
    const auto& build = GetParam();
    // Declared before factory3, so that the pointer gives back its reference while the library is
    // still loaded.
    testkit::PluginModule module (bundleOf (build));
    ASSERT_NE (module.factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo;
    ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Quarn Ostrel");
    EXPECT_STREQ (factoryInfo.url, "");
    EXPECT_STREQ (factoryInfo.email, "");
    EXPECT_EQ (factoryInfo.flags, Steinberg::PFactoryInfo::kUnicode);

    Steinberg::FUnknownPtr<Steinberg::IPluginFactory3> factory3 (module.factory);
    ASSERT_TRUE (factory3);
    ASSERT_EQ (module.factory->countClasses(), 2);

    const char* expectedCategories[] = { kVstAudioEffectClass, kVstComponentControllerClass };

    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfoW info;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &info), Steinberg::kResultOk);

        SCOPED_TRACE (info.category);
        EXPECT_STREQ (info.category, expectedCategories[i]);
        EXPECT_EQ (fromUnicode (info.name), build.name);
        EXPECT_EQ (fromUnicode (info.vendor), "Quarn Ostrel");
        EXPECT_EQ (fromUnicode (info.version), "0.1.4");
        // The expected text comes from the SDK headers this test is built with, so plug-in and
        // test must share an SDK version.
        EXPECT_EQ (fromUnicode (info.sdkVersion), kVstVersionString);
        EXPECT_STREQ (info.subCategories, build.categories);
        EXPECT_EQ (info.classFlags, (Steinberg::uint32) build.classFlags);

        if (i == 0)
        {
            EXPECT_EQ (info.cardinality, Steinberg::PClassInfo::kManyInstances);
        }
    }
}

TEST_P (MarrowickIdentity, InstanceShowsItsBusesMidiProgramsAndSlots)
{
    const auto& build = GetParam();
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), build.name);
    EXPECT_EQ (instance->acceptsMidi(), build.instrument);
    EXPECT_EQ (instance->producesMidi(), build.instrument);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);

    // The wrapper publishes a program list only for more than one program.
    EXPECT_EQ (instance->getNumPrograms(), 0);

    ASSERT_EQ (instance->getBusCount (true), (int) build.inputBuses.size());

    for (int i = 0; i < (int) build.inputBuses.size(); ++i)
    {
        EXPECT_EQ (instance->getBus (true, i)->getName(), build.inputBuses[(size_t) i]);
        // The last enabled layout is known even for a bus that is switched off, as a sidechain may
        // be.
        EXPECT_EQ (instance->getBus (true, i)->getLastEnabledLayout(), juce::AudioChannelSet::stereo());
    }

    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getLastEnabledLayout(), juce::AudioChannelSet::stereo());

    // The 128 slots come first, in order; the wrapper may add its own bypass after them.
    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 128);

    for (int i = 0; i < 128; ++i)
    {
        const auto id = "slot" + juce::String (i + 1);
        // The top bit is cleared to keep ids within 31 bits: "slot10" hashes to 3395512477 as an
        // unsigned number and is published as 1248028829.
        const auto expectedVstId = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);

        EXPECT_EQ (parameters[i]->getName (100), "Slot " + juce::String (i + 1));
        EXPECT_TRUE (parameters[i]->isAutomatable());

        // The id is read through this type; a parameter of another type is recorded as a failure
        // and the loop goes on.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]))
            EXPECT_EQ (hosted->getParameterID(), expectedVstId);
        else
            ADD_FAILURE() << "slot " << i + 1 << " is not a hosted parameter";
    }

    // After them only the wrapper's own: its bypass and, where MIDI comes in, the parameters
    // through which VST3 hosts deliver MIDI controllers.
    for (int i = 128; i < parameters.size(); ++i)
    {
        // For the effect build this is false, so there a parameter other than the bypass fails the
        // test, whatever its name.
        const auto isControllerParameter = build.instrument && parameters[i]->getName (100).startsWith ("MIDI CC ");
        EXPECT_TRUE (parameters[i] == instance->getBypassParameter() || isControllerParameter)
            << "unexpected parameter " << parameters[i]->getName (100);
    }
}

// gtest also applies this to the fixture's test defined after it.
INSTANTIATE_TEST_SUITE_P (BothBuilds, MarrowickIdentity, ::testing::ValuesIn (builds),
                          [] (const auto& testInfo) { return testInfo.param.instrument ? std::string ("Instrument")
                                                                                       : std::string ("Audio"); });

TEST_P (MarrowickIdentity, TheComponentAnswersForItsOwnIdentityAndItsStatus)
{
    const auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    struct ComponentOf : juce::ExtensionsVisitor
    {
        // Takes no reference, so this pointer gets no release of its own below.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    instance->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    // Hosts compare objects by the FUnknown they answer, and keep them alive through it.
    Steinberg::FUnknown* identity = nullptr;
    ASSERT_EQ (visitor.component->queryInterface (Steinberg::FUnknown::iid, reinterpret_cast<void**> (&identity)), Steinberg::kResultOk);
    void* component = nullptr;
    // The way back must end at the pointer the host started from; an answer from some inner object
    // would give another address.
    EXPECT_EQ (identity->queryInterface (Steinberg::Vst::IComponent::iid, &component), Steinberg::kResultOk);
    EXPECT_EQ (component, visitor.component);

    void* report = nullptr;
    EXPECT_EQ (visitor.component->queryInterface (quarn::hosting::statusReportIid, &report), Steinberg::kResultOk);

    // The reason of a failure, apart, so that a host that knows only the status reads it as before.
    void* reason = nullptr;
    ASSERT_EQ (visitor.component->queryInterface (quarn::hosting::failureReasonIid, &reason), Steinberg::kResultOk);
    // Starts with a character so that a call which succeeds without writing the terminator is
    // noticed.
    Steinberg::char16 reasonText[8] { 'x', 0 };
    EXPECT_EQ (static_cast<quarn::hosting::IFailureReason*> (reason)->getFailureReason (reasonText, 8), Steinberg::kResultOk);
    EXPECT_EQ (reasonText[0], 0) << "no failure, no reason";

    // The void pointers go back to the interface they were queried as before they become an
    // FUnknown: with several base interfaces the addresses can differ.
    Steinberg::FUnknown* references[] { identity,
                                        static_cast<Steinberg::Vst::IComponent*> (component),
                                        static_cast<quarn::hosting::IStatusReport*> (report),
                                        static_cast<quarn::hosting::IFailureReason*> (reason) };

    // Pays back the references the queries above added, before the instance goes. A query that was
    // merely expected to succeed may have left null.
    for (auto* reference : references)
        if (reference != nullptr)
            reference->release();
}

TEST (MarrowickIdentity, BothBuildsRunSideBySide)
{
    juce::VST3PluginFormat format;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (const auto& build : builds)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundleOf (build).getFullPathName());
        ASSERT_EQ (found.size(), 1);

        juce::String error;
        instances.push_back (format.createInstanceFromDescription (*found[0], 48000.0, 256, error));
        ASSERT_NE (instances.back(), nullptr) << error;
    }

    EXPECT_NE (instances[0]->getPluginDescription().uniqueId, instances[1]->getPluginDescription().uniqueId);

    for (auto& instance : instances)
    {
        instance->prepareToPlay (48000.0, 256);
        // The buffer serves for input and output: four channels for the effect's stereo input and
        // sidechain, two for the instrument, whose sidechain and output are both stereo.
        juce::AudioBuffer<float> buffer (instance->getTotalNumInputChannels() > 2 ? 4 : 2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        instance->releaseResources();
    }
}
} // namespace
