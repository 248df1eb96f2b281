// The helper process that runs a target apart from the host: our plug-in starts it with the
// control socket as descriptor 3, where a crash is to be reported as descriptor 4, and its own
// pid in the environment, and it lives only as long as that plug-in instance does.

#include "TargetService.h"

#include "isolation/CrashReporter.h"
#include "isolation/CrashSignals.h"
#include "isolation/ParentTie.h"

#include <fcntl.h>

int main()
{
    // First, before any thread: a helper never outlives the host that started it.
    const auto parent = quarn::isolation::parentPidFromEnvironment();

    if (! parent.has_value() || ! quarn::isolation::tieToParent (*parent))
        return 2;

    if (::fcntl (4, F_GETFD) != -1)
        quarn::isolation::CrashReporter::install (4);

    const juce::ScopedJuceInitialiser_GUI framework;

    {
        quarn::helper::TargetService service (quarn::isolation::UniqueFd (3));
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    return 0;
}
