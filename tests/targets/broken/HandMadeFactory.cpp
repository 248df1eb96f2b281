// A VST3 module written by hand, whose factory holds nothing a host can run: with
// LONELY_CONTROLLER only an edit-controller class, with BRIMFUL one too whose every text field
// is full to its last byte, with no terminating zero (which the interface allows), otherwise one
// audio module, "Phantom", that the factory never makes.
#include <pluginterfaces/base/ipluginbase.h>

#include <atomic>
#include <cstring>
#include <string>

namespace
{
const Steinberg::TUID classId = INLINE_UID (0x42726f6b, 0x656e4b69, 0x74436c61, 0x73734964);

#if LONELY_CONTROLLER
constexpr const char* className = "Lonely Controller";
constexpr const char* classCategory = "Component Controller Class";
#elif BRIMFUL
constexpr const char* className = "Brimful Controller, its name as long as the field that holds it.";
constexpr const char* classCategory = "Component Controller Class, full";
// The texts must match their fields exactly, or copyText would start them again from the beginning
// to fill the rest. The length leaves out the terminating zero, which therefore has no room.
static_assert (std::char_traits<char>::length (className) == sizeof (Steinberg::PClassInfo::name));
static_assert (std::char_traits<char>::length (classCategory) == sizeof (Steinberg::PClassInfo::category));
#else
constexpr const char* className = "Phantom";
constexpr const char* classCategory = "Audio Module Class";
#endif

// The size must be that of the whole field, as the pointer no longer carries it.
void copyText (Steinberg::char8* destination, const char* text, size_t size)
{
#if BRIMFUL
    // The text, again and again, up to the field's last byte.
    for (size_t i = 0; i < size; ++i)
        destination[i] = text[i % std::strlen (text)];
#else
    // strncpy does not terminate a text that fills the field, so the last byte is set by hand.
    std::strncpy (destination, text, size - 1);
    destination[size - 1] = 0;
#endif
}

// Offers only the basic factory interface: a host that queries for a later one gets kNoInterface
// and has to make do with getClassInfo.
class Factory : public Steinberg::IPluginFactory
{
public:
    Steinberg::tresult PLUGIN_API getFactoryInfo (Steinberg::PFactoryInfo* info) override
    {
        std::memset (info, 0, sizeof (*info));
        // In the BRIMFUL build the nine letters start over at byte 9 and go on to the end of the
        // field.
        copyText (info->vendor, "Brokenkit", sizeof (info->vendor));
#if BRIMFUL
        // The other builds leave both fields empty, as the memset made them.
        copyText (info->url, "https://brokenkit.example/", sizeof (info->url));
        copyText (info->email, "builds@brokenkit.example ", sizeof (info->email));
#endif
        info->flags = Steinberg::PFactoryInfo::kUnicode;
        return Steinberg::kResultOk;
    }

    Steinberg::int32 PLUGIN_API countClasses() override { return 1; }

    Steinberg::tresult PLUGIN_API getClassInfo (Steinberg::int32 index, Steinberg::PClassInfo* info) override
    {
        if (index != 0)
            return Steinberg::kInvalidArgument;

        // Clears cardinality and both texts before they are set, so in the builds that terminate
        // their texts nothing of the caller's memory shows through.
        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, classId, sizeof (Steinberg::TUID));
        info->cardinality = Steinberg::PClassInfo::kManyInstances;
        copyText (info->category, classCategory, sizeof (info->category));
        copyText (info->name, className, sizeof (info->name));
        return Steinberg::kResultOk;
    }

    // Refuses whatever class is asked for, the listed one included. Clearing the pointer first
    // keeps a caller that ignores the result from using an old value.
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::FIDString, Steinberg::FIDString, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IPluginFactory_iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown_iid))
        {
            // Counted for the caller, who releases it later.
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
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Built on the first call and shared by later ones; each call adds the reference that its
    // caller will release.
    static Factory factory;
    factory.addRef();
    return &factory;
}
