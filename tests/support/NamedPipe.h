#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace testkit
{
/** A named pipe put where code expects a file. Opening one to read waits until something opens
    it to write, and reading it waits for data: code that reads files from folders others write
    to must never do either. */
class NamedPipe
{
public:
    /** Makes the pipe at `file`, whose folder is made too. */
    explicit NamedPipe (const juce::File& file);

    bool exists() const;

    /** Runs `call` on a worker thread and says whether it returned within `timeoutMs`. A call
        still waiting on the pipe by then is let go, by opening the pipe to write and closing
        it again, so that the worker ends with the test. */
    bool callReturns (const std::function<void()>& call, int timeoutMs = 10000) const;

private:
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE (NamedPipe)
};
} // namespace testkit
