// A VST3 module written by hand whose factory makes its audio module, "Fickle", once and never
// again: a host's scan finds a plug-in that it then cannot create. Its class calls itself an
// instrument and an effect, so both builds get as far as creating it.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>

namespace
{
// getClassInfo and getClassInfo2 report this id and createInstance compares against it, so all
// three must use the same one.
const Steinberg::TUID classId = INLINE_UID (0x4669636b, 0x6c654b69, 0x74436c61, 0x73734964);

// The size is deduced from the array, so only a real field can be passed, not a pointer. strncpy
// pads a short text with zeros but leaves a long one unterminated, hence the last byte: a field of
// 4 bytes would take "Fic" and a zero.
template <size_t size>
void copyText (Steinberg::char8 (&destination)[size], const char* text)
{
    std::strncpy (destination, text, size - 1);
    destination[size - 1] = 0;
}

// Takes pointers because a TUID is an array, which an initializer list cannot hold by value.
bool isOneOf (const Steinberg::TUID iid, std::initializer_list<const Steinberg::TUID*> ids)
{
    for (const auto* id : ids)
        if (Steinberg::FUnknownPrivate::iidEqual (iid, *id))
            return true;

    return false;
}

/** Just enough of a component for a scan to describe it: no buses, no state. */
class Component : public Steinberg::Vst::IComponent
{
public:
    Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API terminate() override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getControllerClassId (Steinberg::TUID) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API setIoMode (Steinberg::Vst::IoMode) override { return Steinberg::kResultOk; }
    // With no buses no index is valid, which is why getBusInfo and activateBus refuse whatever
    // index they get.
    Steinberg::int32 PLUGIN_API getBusCount (Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection) override { return 0; }

    Steinberg::tresult PLUGIN_API getBusInfo (Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                              Steinberg::Vst::BusInfo&) override
    {
        return Steinberg::kInvalidArgument;
    }

    Steinberg::tresult PLUGIN_API getRoutingInfo (Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override
    {
        return Steinberg::kNotImplemented;
    }

    Steinberg::tresult PLUGIN_API activateBus (Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                               Steinberg::TBool) override
    {
        return Steinberg::kInvalidArgument;
    }

    Steinberg::tresult PLUGIN_API setActive (Steinberg::TBool) override { return Steinberg::kResultOk; }
    // Success without touching the stream: nothing is read from it here and nothing is written to
    // it in getState.
    Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream*) override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        // The three interfaces form one line of inheritance, so the same pointer serves for each.
        // Any other request, such as one for the audio processor interface, gets null and
        // kNoInterface.
        if (isOneOf (iid, { &Steinberg::Vst::IComponent_iid, &Steinberg::IPluginBase_iid, &Steinberg::FUnknown_iid }))
        {
            // The caller receives a reference of its own and has to release it.
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        // The count is kept in a local because the member is gone after delete this. Exactly one
        // caller sees 0, even if several threads release at once.
        const auto left = --references;

        if (left == 0)
            delete this;

        return (Steinberg::uint32) left;
    }

private:
    // Starts with the creator's reference, which createInstance gives up once it has queried the
    // object.
    std::atomic<int> references { 1 };
};

class Factory : public Steinberg::IPluginFactory2
{
public:
    Steinberg::tresult PLUGIN_API getFactoryInfo (Steinberg::PFactoryInfo* info) override
    {
        // Zeroes the whole struct, so the fields not set below read as empty text or 0 instead of
        // what the caller had in memory.
        std::memset (info, 0, sizeof (*info));
        copyText (info->vendor, "Brokenkit");
        return Steinberg::kResultOk;
    }

    Steinberg::int32 PLUGIN_API countClasses() override { return 1; }

    Steinberg::tresult PLUGIN_API getClassInfo (Steinberg::int32 index, Steinberg::PClassInfo* info) override
    {
        if (index != 0)
            return Steinberg::kInvalidArgument;

        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, classId, sizeof (Steinberg::TUID));
        // Promises many instances, though createInstance makes only one.
        info->cardinality = Steinberg::PClassInfo::kManyInstances;
        copyText (info->category, "Audio Module Class");
        copyText (info->name, "Fickle");
        return Steinberg::kResultOk;
    }

    // Describes the same class as getClassInfo and has to agree with it; the subcategories, vendor
    // and versions exist only in this longer form.
    Steinberg::tresult PLUGIN_API getClassInfo2 (Steinberg::int32 index, Steinberg::PClassInfo2* info) override
    {
        if (index != 0)
            return Steinberg::kInvalidArgument;

        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, classId, sizeof (Steinberg::TUID));
        info->cardinality = Steinberg::PClassInfo::kManyInstances;
        copyText (info->category, "Audio Module Class");
        copyText (info->name, "Fickle");
        copyText (info->subCategories, "Instrument|Fx");
        copyText (info->vendor, "Brokenkit");
        copyText (info->version, "1.0.0");
        copyText (info->sdkVersion, "VST 3.7.2");
        return Steinberg::kResultOk;
    }

    // The id is compared first, so a request for another class does not use up the single
    // creation. The first matching request finds made at 0 and goes on; the second finds 1 and is
    // refused. The attempt is spent even if the component then lacks the interface asked for.
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) override
    {
        *obj = nullptr;

        // The scan gets its component; whoever asks after that gets none.
        if (! Steinberg::FUnknownPrivate::iidEqual (cid, classId) || made++ > 0)
            return Steinberg::kNoInterface;

        auto* component = new Component();
        const auto result = component->queryInterface (iid, obj);
        // The new component starts at 1 reference and a successful query makes it 2, so this
        // leaves 1, the caller's. After a failed query it drops to 0 and the component deletes
        // itself.
        component->release();
        return result;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (isOneOf (iid, { &Steinberg::IPluginFactory2_iid, &Steinberg::IPluginFactory_iid, &Steinberg::FUnknown_iid }))
        {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; } // static: never deleted

private:
    std::atomic<int> references { 1 };
    // Lives in the one static factory, so it holds across every GetPluginFactory call while the
    // module stays loaded.
    std::atomic<int> made { 0 };
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    static Factory factory;
    // One reference for each call, to match the release the host makes when it is done with the
    // factory.
    factory.addRef();
    return &factory;
}
