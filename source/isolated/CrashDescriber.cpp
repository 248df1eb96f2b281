#include "CrashDescriber.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

/** One crash to look up, and whom to tell. */
struct LookUp
{
    isolation::CrashReport report; // as the helper named its modules: the files opened
    isolation::CrashReport named;  // as the developer built them: the lines shown
    std::string bundleFolder;
    isolation::OpenedModules modules;
    std::function<void (const juce::StringArray&)> onDescribed;
    std::shared_ptr<std::atomic<bool>> stillWanted;
};

/** The thread the lookups run on, started with the first, and its queue. `lock` guards the
    queue and `quit`, and is held only to change them. */
class LookUpThread
{
public:
    static LookUpThread& get()
    {
        static LookUpThread thread;
        return thread;
    }

    /** Message thread: the lookup runs after those before it. */
    void add (std::unique_ptr<LookUp> lookUp)
    {
        const std::scoped_lock scope (lock);
        waiting.push_back (std::move (lookUp));

        if (! worker.joinable())
            worker = std::thread ([this] { run(); });

        wake.notify_one();
    }

    /** When the library goes (or the process ends): the lookup under way stops within a
        moment, its addr2line ended, and the rest are dropped. */
    ~LookUpThread()
    {
        {
            const std::scoped_lock scope (lock);
            quit = true;
        }

        cancelled = true;
        wake.notify_one();

        if (worker.joinable())
            worker.join();
    }

private:
    LookUpThread() = default;

    void run()
    {
        for (;;)
        {
            std::unique_ptr<LookUp> next;

            {
                std::unique_lock scope (lock);
                wake.wait (scope, [this] { return quit || ! waiting.empty(); });

                if (quit)
                    return;

                next = std::move (waiting.front());
                waiting.pop_front();
            }

            if (*next->stillWanted)
                perform (*next);
        }
    }

    void perform (LookUp& lookUp)
    {
        const auto symbols = isolation::lookUpFrames (lookUp.report.frames, lookUp.modules,
                                                      std::chrono::steady_clock::now() + lookUpTimeout, &cancelled);
        const auto isTarget = [&] (const std::string& module) { return module.rfind (lookUp.bundleFolder, 0) == 0; };
        juce::StringArray lines;

        for (const auto& line : isolation::describeCrash (lookUp.named, symbols, isTarget))
            lines.add (juce::String::fromUTF8 (line.c_str()));

        juce::MessageManager::callAsync ([lines, onDescribed = std::move (lookUp.onDescribed), stillWanted = lookUp.stillWanted]
        {
            if (*stillWanted)
                onDescribed (lines);
        });
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::unique_ptr<LookUp>> waiting; // guarded by lock
    bool quit = false;                           // guarded by lock
    std::atomic<bool> cancelled { false };
    std::thread worker;
};
} // namespace

CrashDescriber::~CrashDescriber()
{
    *alive = false;
}

void CrashDescriber::describe (const isolation::CrashReport& report, const juce::File& targetCopy, const juce::File& targetBundle,
                               std::function<void (const juce::StringArray&)> onDescribed)
{
    describe (report, isolation::OpenedModules::open (report.frames), targetCopy, targetBundle, std::move (onDescribed));
}

void CrashDescriber::describe (const isolation::CrashReport& report, isolation::OpenedModules modules, const juce::File& targetCopy,
                               const juce::File& targetBundle, std::function<void (const juce::StringArray&)> onDescribed)
{
    auto lookUp = std::make_unique<LookUp>();
    lookUp->report = report;
    lookUp->named = namedAsBuilt (report, targetCopy, targetBundle);
    lookUp->bundleFolder = pathOf (targetBundle) + "/";
    lookUp->modules = std::move (modules);
    lookUp->onDescribed = std::move (onDescribed);
    lookUp->stillWanted = alive;
    LookUpThread::get().add (std::move (lookUp));
}
} // namespace quarn::hosting
