#include "CrashDescriber.h"

namespace quarn::hosting
{
namespace
{
/** How long addr2line may take for all of a crash's modules. */
constexpr auto lookUpTimeout = std::chrono::seconds (5);

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** The report with the private copy's modules named as in the bundle the copy was made from:
    the same place inside it, and the binary under the bundle's name instead of the copy's. */
isolation::CrashReport namedAsBuilt (isolation::CrashReport report, const juce::File& copy, const juce::File& bundle)
{
    const auto copyFolder = pathOf (copy) + "/";

    for (auto& frame : report.frames)
    {
        if (frame.module.rfind (copyFolder, 0) != 0)
            continue;

        const auto inCopy = juce::File (juce::String::fromUTF8 (frame.module.c_str()));
        auto inBundle = bundle.getChildFile (inCopy.getRelativePathFrom (copy));

        if (inCopy.getFileNameWithoutExtension() == copy.getFileNameWithoutExtension())
            inBundle = inBundle.getSiblingFile (bundle.getFileNameWithoutExtension() + inCopy.getFileExtension());

        frame.module = pathOf (inBundle);
    }

    return report;
}
} // namespace

CrashDescriber::~CrashDescriber()
{
    *alive = false;

    if (lookUp.joinable())
        lookUp.join();
}

void CrashDescriber::describe (const isolation::CrashReport& report, const juce::File& targetCopy, const juce::File& targetBundle,
                               std::function<void (const juce::StringArray&)> onDescribed)
{
    if (lookUp.joinable())
        lookUp.join(); // an earlier crash's, long done as a rule

    const auto bundleFolder = pathOf (targetBundle) + "/";

    lookUp = std::thread ([report, named = namedAsBuilt (report, targetCopy, targetBundle), bundleFolder,
                           modules = isolation::OpenedModules::open (report.frames), onDescribed = std::move (onDescribed),
                           stillWanted = alive]
    {
        const auto symbols = isolation::lookUpFrames (report.frames, modules, std::chrono::steady_clock::now() + lookUpTimeout);
        const auto isTarget = [&] (const std::string& module) { return module.rfind (bundleFolder, 0) == 0; };
        juce::StringArray lines;

        for (const auto& line : isolation::describeCrash (named, symbols, isTarget))
            lines.add (juce::String::fromUTF8 (line.c_str()));

        juce::MessageManager::callAsync ([lines, onDescribed, stillWanted]
        {
            if (*stillWanted)
                onDescribed (lines);
        });
    });
}
} // namespace quarn::hosting
