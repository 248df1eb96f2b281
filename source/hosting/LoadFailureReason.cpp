#include "LoadFailureReason.h"

#include "LoaderReasons.h"
#include "ModuleFailures.h"

#include <cxxabi.h>
#include <typeinfo>

// The reason after a failed load's message. Everything here runs only once a load has failed:
// what the framework's hosting recorded at the failure is put in the developer's terms, and at
// most a binary's header is read besides (see LoaderReasons.h). Nothing of the target runs again.

namespace quarn::hosting
{
namespace
{
// "undefined symbol: _ZN7Example5helloEi" gains the C++ name after the mangled one.
juce::String withDemangledSymbol (const juce::String& text)
{
    const juce::String marker ("undefined symbol: ");
    const auto start = text.indexOf (marker);

    if (start < 0)
        return text;

    const auto symbolStart = start + marker.length();
    auto symbolEnd = symbolStart;

    while (symbolEnd < text.length() && ! juce::CharacterFunctions::isWhitespace (text[symbolEnd]) && text[symbolEnd] != ',')
        ++symbolEnd;

    const auto name = demangled (text.substring (symbolStart, symbolEnd));

    if (name.isEmpty())
        return text;

    return text.substring (0, symbolEnd) + " (" + name + ")" + text.substring (symbolEnd);
}

// The loader names files inside the private copy; the developer knows the bundle they built.
juce::String inTheUsersBundle (juce::String text, const juce::File& copy, const juce::File& bundle)
{
    text = text.replace (copy.getFullPathName() + "/", {});
    text = text.replace (copy.getFileNameWithoutExtension() + ".so", bundle.getFileNameWithoutExtension() + ".so");
    return text.replace (copy.getFullPathName(), bundle.getFullPathName());
}

juce::String sentence (const juce::String& text)
{
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}

juce::String listed (const juce::StringArray& names)
{
    if (names.size() < 2)
        return names.joinIntoString ({});

    juce::StringArray allButLast (names);
    allButLast.removeRange (names.size() - 1, 1);
    return allButLast.joinIntoString (", ") + " and " + names[names.size() - 1];
}
} // namespace

juce::String demangled (const juce::String& symbol)
{
    if (! symbol.startsWith ("_Z"))
        return {};

    int status = 0;
    std::unique_ptr<char, decltype (&std::free)> name (abi::__cxa_demangle (symbol.toRawUTF8(), nullptr, nullptr, &status),
                                                       &std::free);
    return status == 0 && name != nullptr ? juce::String (juce::CharPointer_UTF8 (name.get())) : juce::String();
}

juce::String thrownReason()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        int status = 0;
        std::unique_ptr<char, decltype (&std::free)> type (abi::__cxa_demangle (typeid (e).name(), nullptr, nullptr, &status),
                                                           &std::free);
        const juce::String typeName (status == 0 && type != nullptr ? type.get() : typeid (e).name());
        return "The plug-in threw " + typeName + " while it was being made: " + juce::String (juce::CharPointer_UTF8 (e.what()));
    }
    catch (...)
    {
        return "The plug-in threw an exception while it was being made";
    }
}

juce::String moduleFailureReason (const juce::File& copy, const juce::File& bundle)
{
    auto reason = juce::hostedModuleFailure (copy);

    if (reason.isEmpty())
        return {};

    if (reason.startsWith ("the library would not load"))
        if (const auto why = whyTheBinaryIsNoLibrary (copy); why.isNotEmpty())
            reason << " (" << why << ")";

    return sentence (inTheUsersBundle (withDemangledSymbol (reason), copy, bundle));
}

juce::String otherKindReason (const juce::OwnedArray<juce::PluginDescription>& found, bool instrumentBuild)
{
    juce::StringArray names;

    for (const auto* description : found)
        names.addIfNotAlreadyThere (description->name);

    const juce::String kind (instrumentBuild ? "effect" : "instrument");
    return "The bundle holds the " + kind + (names.size() > 1 ? "s " : " ") + listed (names) + "; "
         + (instrumentBuild ? "Marrowick Instrument hosts instruments"
                            : "Marrowick Audio hosts effects, and instruments whose categories include Fx");
}
} // namespace quarn::hosting
