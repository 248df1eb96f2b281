#include "CrashDescriber.h"

namespace quarn::hosting
{
namespace
{
/** How long addr2line may take for all of a crash's modules. */
constexpr auto lookUpTimeout = std::chrono::seconds (5);
} // namespace

CrashDescriber::~CrashDescriber()
{
    *alive = false;

    if (lookUp.joinable())
        lookUp.join();
}

void CrashDescriber::describe (const isolation::CrashReport& report, const juce::File& targetCopy,
                               std::function<void (const juce::StringArray&)> onDescribed)
{
    if (lookUp.joinable())
        lookUp.join(); // an earlier crash's, long done as a rule

    const auto targetFolder = targetCopy.getFullPathName().toStdString() + "/";

    lookUp = std::thread ([report, targetFolder, modules = isolation::OpenedModules::open (report.frames),
                           onDescribed = std::move (onDescribed), stillWanted = alive]
    {
        const auto symbols = isolation::lookUpFrames (report.frames, modules, std::chrono::steady_clock::now() + lookUpTimeout);
        const auto isTarget = [&] (const std::string& module) { return module.rfind (targetFolder, 0) == 0; };
        juce::StringArray lines;

        for (const auto& line : isolation::describeCrash (report, symbols, isTarget))
            lines.add (juce::String::fromUTF8 (line.c_str()));

        juce::MessageManager::callAsync ([lines, onDescribed, stillWanted]
        {
            if (*stillWanted)
                onDescribed (lines);
        });
    });
}
} // namespace quarn::hosting
