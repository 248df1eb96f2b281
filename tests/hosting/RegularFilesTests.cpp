#include "bundles/RegularFiles.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

// Files written to folders that others write to as well: a new file is made only where nothing
// of its name is, so that two writers that pick one name never share a file.

namespace
{
using quarn::hosting::NewFile;
using quarn::hosting::writeNewFile;

TEST (RegularFiles, ANewFileIsMadeOnlyWhereNothingOfItsNameIs)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& file, const juce::File& elsewhere)> before;
        NewFile result;
        juce::String contentAfter;
    };

    const Case cases[] = {
        { "nothing there", [] (const juce::File&, const juce::File&) {}, NewFile::written, "new" },
        { "a file there", [] (const juce::File& file, const juce::File&) { file.replaceWithText ("theirs"); }, NewFile::nameTaken, "theirs" },
        { "a link to where nothing is", [] (const juce::File& file, const juce::File& elsewhere)
          {
              ::symlink (elsewhere.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
          },
          NewFile::nameTaken, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testkit::TemporaryFolder folder;
        const auto file = folder.getChildFile ("record.xml");
        const auto elsewhere = folder.getChildFile ("elsewhere.xml");
        c.before (file, elsewhere);

        EXPECT_EQ (writeNewFile (file, "new"), c.result);
        EXPECT_EQ (file.loadFileAsString(), c.contentAfter);
        EXPECT_FALSE (elsewhere.exists()) << "nothing is written through a link";
    }
}
} // namespace
