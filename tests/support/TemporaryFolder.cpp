/*
 * Ties a randomly named folder to an object's life; declare it before its users, since members are
 * destroyed in reverse order.
 */
#include "TemporaryFolder.h"

namespace testkit
{
TemporaryFolder::TemporaryFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("testkit-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false))
{
    folder.createDirectory();
}

TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}
} // namespace testkit
