// A VST3 plug-in written against the SDK's interfaces alone, as plug-ins made with other
// frameworks are, for what the framework's own wrapper never offers a host: it lists first a
// program-change parameter, then a MIDI controller of each of 16 channels x 130 as an
// automatable parameter flagged hidden (kIsHidden), as such frameworks do to receive MIDI
// controllers through parameters, and only then its own two parameters, Cutoff and Resonance.
// It passes its stereo input through, takes notes on an event bus, keeps its own parameters
// (and the program) in its state, and the controllers nowhere. One component that is its own
// edit controller; it calls itself an instrument and an effect, so that both builds host it.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

// The factory lists this class id and createInstance accepts no other. Hosts save it to find the
// plug-in again, so changing it makes saved sessions lose the plug-in.
const TUID componentId = INLINE_UID (0x506c6169, 0x6e53796e, 0x74684964, 0x436c6173);

constexpr int32 channels = 16;
constexpr int32 controllersPerChannel = 130; // 128 controllers, channel pressure and pitch bend
// Controllers take the ids from 1000 to 3079 (1000 + 16 x 130 - 1), so any further id must stay
// outside that range. Hosts save automation against these ids, not against the place in the list.
constexpr ParamID cutoffId = 1, resonanceId = 2, programId = 100, firstControllerId = 1000;
constexpr int32 programs = 4;

/** The plug-in's own parameters, in the order it lists them after the controllers. */
struct OwnParameter
{
    ParamID id;
    const char* title;
    double defaultValue;
};

constexpr OwnParameter ownParameters[] { { cutoffId, "Cutoff", 0.5 }, { resonanceId, "Resonance", 0.25 } };
constexpr int32 ownCount = (int32) (sizeof (ownParameters) / sizeof (ownParameters[0]));
constexpr int32 controllerCount = channels * controllersPerChannel;
// 1 + 2080 + 2 = 2083 parameters: index 0 is the program, 1 to 2080 are the controllers, 2081 is
// Cutoff and 2082 Resonance. getParameterInfo relies on this order.
constexpr int32 parameterCount = 1 + controllerCount + ownCount;

// Widens each char on its own, so only ASCII text comes out right. The destination must have room
// for 128 characters: text is cut at 127 to leave space for the closing zero.
void copyText (String128 destination, const std::string& text)
{
    size_t i = 0;

    for (; i < text.size() && i < 127; ++i)
        destination[i] = (char16) text[i];

    destination[i] = 0;
}

// Numbers in words without std::to_string, whose table of digits the compiler makes a unique
// symbol that would keep the library loaded for good.
std::string textOf (int number)
{
    // The longest 32-bit int, -2147483648, needs 11 characters and a zero, so 16 bytes are enough.
    char text[16];
    std::snprintf (text, sizeof (text), "%d", number);
    return text;
}

// Keeps only the low byte of each UTF-16 unit, which is enough for typed numbers. A null pointer
// gives an empty string.
std::string asciiOf (const TChar* text)
{
    std::string result;

    for (; text != nullptr && *text != 0; ++text)
        result += (char) *text;

    return result;
}

bool sameId (const TUID a, const TUID b)
{
    // A TUID parameter is really a pointer, so == would compare addresses; iidEqual compares the
    // 16 bytes.
    return FUnknownPrivate::iidEqual (a, b);
}

// Component, processor and controller are one object with one reference count and one set of
// values. What the host sets through the controller is therefore at once what getState writes,
// with no messages between two halves.
class PlainSynth final : public IComponent, public IAudioProcessor, public IEditController
{
public:
    PlainSynth()
    {
        for (int32 i = 0; i < ownCount; ++i)
            values[(size_t) i] = ownParameters[i].defaultValue;
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // FUnknown and IPluginBase are reachable through more than one base, so a direct cast to
        // them would be ambiguous. Going through IComponent also gives the same FUnknown pointer
        // every time, which is how COM-style hosts tell whether two interfaces belong to one
        // object. Each branch must store the cast pointer, as the bases lie at different addresses
        // within the object.
        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginBase_iid) || sameId (iid, IComponent_iid))
            *obj = static_cast<IComponent*> (this);
        else if (sameId (iid, IAudioProcessor_iid))
            *obj = static_cast<IAudioProcessor*> (this);
        else if (sameId (iid, IEditController_iid))
            *obj = static_cast<IEditController*> (this);
        else
            *obj = nullptr;

        if (*obj == nullptr)
            return kNoInterface;

        // The caller owns the reference it gets and must release it; a refused interface adds
        // none.
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }

    uint32 PLUGIN_API release() override
    {
        // The count is kept in a local because no member may be read once the object has deleted
        // itself.
        const auto left = --references;

        if (left == 0)
            delete this;

        return (uint32) left;
    }

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    tresult PLUGIN_API getControllerClassId (TUID) override { return kNotImplemented; } // it is its own
    tresult PLUGIN_API setIoMode (IoMode) override { return kResultOk; }

    int32 PLUGIN_API getBusCount (MediaType type, BusDirection direction) override
    {
        // Audio has one bus each way, events only an input: kEvent with kOutput gives 0.
        return type == kAudio || direction == kInput ? 1 : 0;
    }

    tresult PLUGIN_API getBusInfo (MediaType type, BusDirection direction, int32 index, BusInfo& bus) override
    {
        // The first test refuses negative and higher indexes, the second refuses index 0 where
        // there is no bus at all, as for event output (0 >= 0).
        if (index != 0 || index >= getBusCount (type, direction))
            return kInvalidArgument;

        bus.mediaType = type;
        bus.direction = direction;
        // For an event bus the channel count means MIDI channels, hence 16 and not 2.
        bus.channelCount = type == kAudio ? 2 : channels;
        copyText (bus.name, type == kEvent ? "MIDI In" : direction == kInput ? "Input" : "Output");
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo (RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }

    /** The state: the program, then the plug-in's own values, as doubles. */
    tresult PLUGIN_API setState (IBStream* state) override
    {
        // Read into a local first, so that a failed or short read leaves the current values
        // untouched. The layout is 3 raw doubles, 24 bytes, in the machine's own byte order, and
        // must match getState; adding an own parameter makes older states too short to load.
        std::array<double, 1 + ownCount> read {};
        int32 bytesRead = 0;

        if (state == nullptr || state->read (read.data(), (int32) sizeof (read), &bytesRead) != kResultOk || bytesRead != (int32) sizeof (read))
            return kResultFalse;

        program = read[0];

        for (int32 i = 0; i < ownCount; ++i)
            values[(size_t) i] = read[(size_t) i + 1];

        return kResultOk;
    }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        // Sets the program in slot 0; the loop then fills slots 1 and 2 in the order of
        // ownParameters.
        std::array<double, 1 + ownCount> written { program.load() };

        for (int32 i = 0; i < ownCount; ++i)
            written[(size_t) i + 1] = values[(size_t) i];

        int32 bytesWritten = 0;
        return state != nullptr && state->write (written.data(), (int32) sizeof (written), &bytesWritten) == kResultOk ? kResultOk : kResultFalse;
    }

    //==============================================================================
    tresult PLUGIN_API setBusArrangements (SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override
    {
        const auto stereoOrNone = [] (SpeakerArrangement arrangement)
        {
            return arrangement == SpeakerArr::kStereo || arrangement == SpeakerArr::kEmpty;
        };

        // The counts are tested before inputs[0] and outputs[0] are read. The input may be empty,
        // for a host that plays it as an instrument, but a mono input or output is refused and the
        // arrangement kept as it was.
        if (numIns != 1 || numOuts != 1 || ! stereoOrNone (inputs[0]) || outputs[0] != SpeakerArr::kStereo)
            return kResultFalse;

        inputArrangement = inputs[0];
        return kResultTrue;
    }

    tresult PLUGIN_API getBusArrangement (BusDirection direction, int32 index, SpeakerArrangement& arrangement) override
    {
        if (index != 0)
            return kInvalidArgument;

        // The output needs no field of its own, since setBusArrangements accepts nothing but
        // stereo there.
        arrangement = direction == kInput ? inputArrangement : SpeakerArr::kStereo;
        return kResultOk;
    }

    // process reads and writes the 32-bit buffers only, so 64-bit processing has to be refused
    // here.
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing (ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    tresult PLUGIN_API process (ProcessData& data) override
    {
        // Must come before the early return: a host may call process without audio buffers just to
        // deliver parameter changes.
        takeParameterChanges (data.inputParameterChanges);

        if (data.numOutputs < 1 || data.outputs[0].channelBuffers32 == nullptr)
            return kResultOk;

        // Requiring at least one input channel keeps numChannels - 1 below from becoming -1.
        const auto hasInput = data.numInputs > 0 && data.inputs[0].numChannels > 0 && data.inputs[0].channelBuffers32 != nullptr;

        for (int32 channel = 0; channel < data.outputs[0].numChannels; ++channel)
        {
            auto* out = data.outputs[0].channelBuffers32[channel];
            // With fewer input channels than outputs the last one is repeated: for a mono input,
            // output channel 1 takes min (1, 0) = 0.
            const auto* in = hasInput ? data.inputs[0].channelBuffers32[std::min (channel, data.inputs[0].numChannels - 1)] : nullptr;

            if (in == nullptr)
                std::memset (out, 0, sizeof (float) * (size_t) data.numSamples);
            else if (in != out)
                std::memcpy (out, in, sizeof (float) * (size_t) data.numSamples);
        }

        return kResultOk;
    }

    //==============================================================================
    // IEditController's setState and getState are IComponent's: the controller's state is the
    // component's, read and written the same way.
    tresult PLUGIN_API setComponentState (IBStream* state) override { return setState (state); }

    int32 PLUGIN_API getParameterCount() override { return parameterCount; }

    tresult PLUGIN_API getParameterInfo (int32 index, ParameterInfo& info) override
    {
        if (index < 0 || index >= parameterCount)
            return kInvalidArgument;

        // Clearing first lets each branch set only what differs: a stepCount of 0 means a
        // continuous parameter, and the default value starts at 0.
        info = {};
        info.unitId = kRootUnitId;

        if (index == 0)
        {
            info.id = programId;
            copyText (info.title, "Program");
            copyText (info.shortTitle, "Program");
            // stepCount counts the steps between values, not the values: 4 programs make 3 steps,
            // at 0, 1/3, 2/3 and 1 normalised.
            info.stepCount = programs - 1;
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
        }
        else if (index <= controllerCount)
        {
            // Index 132 gives controller 131, so id 1131 and the title "MIDI Ch. 2 CC 1": 131 /
            // 130 + 1 = 2 and 131 % 130 = 1. Channel pressure and pitch bend appear as CC 128 and
            // CC 129.
            const auto controller = index - 1;
            info.id = firstControllerId + (ParamID) controller;
            const auto title = "MIDI Ch. " + textOf (controller / controllersPerChannel + 1) + " CC "
                             + textOf (controller % controllersPerChannel);
            copyText (info.title, title);
            copyText (info.shortTitle, title);
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden;
        }
        else
        {
            // Takes off the program and the 2080 controllers: index 2081 becomes 0, Cutoff.
            const auto& own = ownParameters[index - 1 - controllerCount];
            info.id = own.id;
            copyText (info.title, own.title);
            copyText (info.shortTitle, own.title);
            info.defaultNormalizedValue = own.defaultValue;
            info.flags = ParameterInfo::kCanAutomate;
        }

        return kResultOk;
    }

    tresult PLUGIN_API getParamStringByValue (ParamID, ParamValue value, String128 text) override
    {
        char written[16];
        // Shows the normalised value whatever the parameter, the program included: 0.5 reads
        // "0.500".
        std::snprintf (written, sizeof (written), "%.3f", value);
        copyText (text, written);
        return kResultOk;
    }

    tresult PLUGIN_API getParamValueByString (ParamID, TChar* text, ParamValue& value) override
    {
        // atof gives 0.0 for text that does not start with a number, and for the empty string
        // asciiOf makes of a null pointer.
        value = std::atof (asciiOf (text).c_str());
        return kResultOk;
    }

    ParamValue PLUGIN_API normalizedParamToPlain (ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API plainParamToNormalized (ParamID, ParamValue value) override { return value; }

    ParamValue PLUGIN_API getParamNormalized (ParamID id) override
    {
        if (auto* value = valueOf (id))
            return *value;

        return 0.0; // a controller keeps no value
    }

    tresult PLUGIN_API setParamNormalized (ParamID id, ParamValue value) override
    {
        // Controllers and unknown ids have no slot, so their values are dropped, yet the host
        // still gets kResultOk. The audio thread comes here too, through takeParameterChanges,
        // which is why the slots are atomic.
        if (auto* held = valueOf (id))
            *held = value;

        return kResultOk;
    }

    tresult PLUGIN_API setComponentHandler (IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView (FIDString) override { return nullptr; }

private:
    // The one place that maps an id to its storage, used for both reading and writing. Null means
    // the id keeps no value, so callers must test for it.
    std::atomic<double>* valueOf (ParamID id)
    {
        if (id == programId)
            return &program;

        for (int32 i = 0; i < ownCount; ++i)
            if (ownParameters[i].id == id)
                return &values[(size_t) i];

        return nullptr;
    }

    /** The audio thread: the last value of each change the host sent with the block. */
    void takeParameterChanges (IParameterChanges* changes)
    {
        if (changes == nullptr)
            return;

        for (int32 i = 0; i < changes->getParameterCount(); ++i)
        {
            auto* queue = changes->getParameterData (i);
            int32 offset = 0;
            ParamValue value = 0.0;

            // Points are sorted by sample offset, so the last is the value at the end of the
            // block: of 3 points, getPoint (2). The offset is fetched only because getPoint
            // demands it.
            if (queue != nullptr && queue->getPointCount() > 0 && queue->getPoint (queue->getPointCount() - 1, offset, value) == kResultOk)
                setParamNormalized (queue->getParameterId(), value);
        }
    }

    // Starts at 1 for the creator's own reference, which createInstance gives up.
    std::atomic<int> references { 1 };
    // Slot i belongs to ownParameters[i]; the constructor, the state and valueOf all depend on
    // that.
    std::array<std::atomic<double>, ownCount> values {};
    // The normalised value from 0 to 1, not a program number.
    std::atomic<double> program { 0.0 };
    SpeakerArrangement inputArrangement = SpeakerArr::kStereo;
};

//==============================================================================
class Factory final : public IPluginFactory2
{
public:
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        // strncpy adds no closing zero when it fills its limit. Clearing the struct and copying at
        // most size - 1 bytes keeps the text terminated.
        std::memset (info, 0, sizeof (*info));
        std::strncpy (info->vendor, "Testkit", sizeof (info->vendor) - 1);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index != 0)
            return kInvalidArgument;

        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, componentId, sizeof (TUID));
        info->cardinality = PClassInfo::kManyInstances;
        // Only the component is listed as a class. The host finds the controller by asking the
        // component itself for IEditController.
        std::strncpy (info->category, kVstAudioEffectClass, sizeof (info->category) - 1);
        std::strncpy (info->name, "Plain Synth", sizeof (info->name) - 1);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        PClassInfo plain;

        // Building on getClassInfo keeps id, name and category the same in both answers, and
        // leaves the index check to it.
        if (getClassInfo (index, &plain) != kResultOk)
            return kInvalidArgument;

        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, plain.cid, sizeof (TUID));
        info->cardinality = plain.cardinality;
        std::strncpy (info->category, plain.category, sizeof (info->category) - 1);
        std::strncpy (info->name, plain.name, sizeof (info->name) - 1);
        std::strncpy (info->subCategories, "Instrument|Fx", sizeof (info->subCategories) - 1);
        std::strncpy (info->vendor, "Testkit", sizeof (info->vendor) - 1);
        std::strncpy (info->version, "1.0.0", sizeof (info->version) - 1);
        std::strncpy (info->sdkVersion, "VST 3.7.2", sizeof (info->sdkVersion) - 1);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;

        // cid is typed as a string but points to 16 raw bytes, so it is compared as an id and
        // never as text.
        if (! sameId (reinterpret_cast<const char*> (cid), componentId))
            return kNoInterface;

        auto* plugin = new PlainSynth();
        const auto result = plugin->queryInterface (reinterpret_cast<const char*> (iid), obj);
        // Gives up the reference from construction. On success the count has gone 1, 2, 1 and the
        // caller is the sole owner; if the interface was refused it falls to 0, which deletes the
        // plug-in, and obj stays null.
        plugin->release();
        return result;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameId (iid, IPluginFactory2_iid) || sameId (iid, IPluginFactory_iid) || sameId (iid, FUnknown_iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; } // static: never deleted

private:
    std::atomic<int> references { 1 };
};
} // namespace

extern "C"
{
// The host looks these functions up by name, so they need C linkage and default visibility. A
// false from ModuleEntry would make it give up on the module.
__attribute__ ((visibility ("default"))) bool ModuleEntry (void*) { return true; }
__attribute__ ((visibility ("default"))) bool ModuleExit() { return true; }

__attribute__ ((visibility ("default"))) IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // One factory serves the whole module, built on the first call. Each call adds the reference
    // that the host later releases.
    static Factory factory;
    factory.addRef();
    return &factory;
}
}
