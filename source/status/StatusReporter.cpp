/*
 * Holds the last status under one lock, so that a host reading on another thread gets text, error
 * flag, load time and running state from the same update. update() writes the copy; the getters
 * convert the text to UTF-16 straight into the caller's buffer while they hold the lock.
 * queryInterface() hands out either interface of this one object.
 */
#include "StatusReporter.h"

namespace quarn::hosting
{
namespace
{
    // With `maxCharacters` 4, "Ready" arrives as "Rea" plus the terminator; with 1, only the
    // terminator is written.
    void copyUtf16 (const juce::String& source, Steinberg::char16* text, Steinberg::int32 maxCharacters)
    {
        if (text == nullptr || maxCharacters <= 0)
            return;

        // The converted text lives in storage owned by `source`, so the pointer holds only while
        // that string is unchanged; callers keep the lock until the copy is done.
        const auto utf16 = source.toUTF16();
        const auto* units = reinterpret_cast<const Steinberg::char16*> (utf16.getAddress());
        Steinberg::int32 count = 0;

        for (; units[count] != 0 && count < maxCharacters - 1; ++count)
            text[count] = units[count];

        text[count] = 0;
    }
} // namespace

void StatusReporter::update (const juce::String& text, bool isError, const juce::String& reason, juce::int64 loadedAtMillis, bool targetRuns)
{
    const quarn::ScopedLock scope (lock);
    statusText = text;
    statusIsError = isError;
    failureReason = reason;
    loadedAt = loadedAtMillis;
    running = targetRuns;
}

Steinberg::tresult PLUGIN_API StatusReporter::getStatus (Steinberg::char16* text,
                                                          Steinberg::int32 maxCharacters,
                                                          Steinberg::TBool* isError,
                                                          Steinberg::int64* loadedAtMillis,
                                                          Steinberg::TBool* targetRuns)
{
    const quarn::ScopedLock scope (lock);
    copyUtf16 (statusText, text, maxCharacters);

    // Each output is optional: a null pointer skips that value and the call still succeeds.
    if (isError != nullptr)
        *isError = statusIsError;

    if (loadedAtMillis != nullptr)
        *loadedAtMillis = loadedAt;

    if (targetRuns != nullptr)
        *targetRuns = running;

    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API StatusReporter::getFailureReason (Steinberg::char16* text, Steinberg::int32 maxCharacters)
{
    const quarn::ScopedLock scope (lock);
    copyUtf16 (failureReason, text, maxCharacters);
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API StatusReporter::queryInterface (const Steinberg::TUID interfaceId, void** obj)
{
    // Only our own interfaces: the component answers for FUnknown, which is its identity, and
    // a host that asked us for that would get an object that knows nothing of IComponent.
    if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, statusReportIid))
    {
        // Counted on behalf of the caller, who is expected to release() it. The cast below matters
        // because the object has two FUnknown bases, and the caller must get the pointer of the
        // interface it asked for.
        addRef();
        *obj = static_cast<IStatusReport*> (this);
        return Steinberg::kResultOk;
    }

    if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, failureReasonIid))
    {
        addRef();
        *obj = static_cast<IFailureReason*> (this);
        return Steinberg::kResultOk;
    }

    *obj = nullptr;
    return Steinberg::kNoInterface;
}
} // namespace quarn::hosting
