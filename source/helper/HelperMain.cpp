// The helper process that runs a target apart from the host: our plug-in starts it with the
// control socket as descriptor 3, where a crash is to be reported as descriptor 4, and its own
// pid in the environment, in a process group of its own, and it lives only as long as that
// plug-in instance does.

#include "TargetService.h"

#include "isolation/CrashReporter.h"
#include "isolation/CrashSignals.h"
#include "isolation/ParentTie.h"

#include <csignal>
#include <fcntl.h>

namespace
{
/** Our two descriptors are for this process alone: a program the target starts (a file
    chooser, a browser) that held the channel would keep it open after a crash, and our
    plug-in would wait out its whole deadline for an answer that cannot come. */
void keepOwnDescriptorsFromChildren()
{
    for (const auto fd : { 3, 4 })
        if (const auto flags = ::fcntl (fd, F_GETFD); flags >= 0)
            ::fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
}

/** In a process group of its own, the helper is a background job of the host's terminal, if
    it has one: a write there with `stty tostop`, or any change to the terminal, would stop the
    helper with SIGTTOU, and a read SIGTTIN. Ignored, the write goes through and the read fails. */
void neverStopForTheTerminal()
{
    ::signal (SIGTTOU, SIG_IGN);
    ::signal (SIGTTIN, SIG_IGN);
}
} // namespace

int main()
{
    keepOwnDescriptorsFromChildren();
    neverStopForTheTerminal();

    // Before any thread: a helper never outlives the host that started it.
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
