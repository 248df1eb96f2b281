#include "LoadRecord.h"

#include "bundles/RegularFiles.h"
#include "state/ShallowXml.h"

#include <random>

// Records of loads under way, so that a build that takes its host down is known at the next
// start. A record names its process by id, start time and boot: a record whose process runs is
// a load under way, in this process or another, and only one whose process is gone is a crash.

namespace quarn::hosting
{
namespace
{
const juce::String recordTag ("MarrowickLoad");

// A record is one element of a few attributes. The folder is open to anything that writes in
// the data directory, so what is far larger or deeper is no record of ours and is not read.
constexpr juce::int64 largestRecord = 64 * 1024;
constexpr int deepestRecord = 4;

/** A name for a record of `process` that no other load picks. The two builds in one host are
    modules of their own, each with its own copy of this code and of anything it could count,
    so a random part tells their records apart; a name that is taken all the same is refused
    when the file is made (see write()). */
juce::String recordName (const ProcessIdentity& process)
{
    std::random_device randomness;
    const auto random = ((juce::uint64) randomness() << 32) | (juce::uint64) randomness();
    return juce::String (process.pid) + "-" + juce::String (process.startTime) + "-"
         + juce::String::toHexString ((juce::int64) random).paddedLeft ('0', 16) + ".xml";
}

struct RecordedLoad
{
    juce::File file, bundle;
    juce::String fingerprint;
    ProcessIdentity process;
};

juce::Array<RecordedLoad> recordsIn (const juce::File& folder)
{
    juce::Array<RecordedLoad> records;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.xml", juce::File::FollowSymlinks::no))
    {
        const auto bytes = readRegularFile (file, largestRecord);
        const auto xml = bytes.has_value() ? parseShallowXml (bytes->getData(), bytes->getSize(), deepestRecord) : nullptr;

        if (xml == nullptr || ! xml->hasTagName (recordTag))
            continue;

        records.add ({ file,
                       juce::File::isAbsolutePath (xml->getStringAttribute ("bundle")) ? juce::File (xml->getStringAttribute ("bundle")) : juce::File(),
                       xml->getStringAttribute ("fingerprint"),
                       { xml->getIntAttribute ("pid"), xml->getStringAttribute ("processStart").getLargeIntValue(),
                         xml->getStringAttribute ("boot") } });
    }

    return records;
}
} // namespace

//==============================================================================
LoadRecord::LoadRecord (const juce::File& recordFolder, const juce::File& bundleToLoad, const juce::String& fingerprint)
    : folder (recordFolder), bundle (bundleToLoad), file (write (recordFolder, bundleToLoad, fingerprint, ProcessIdentity::current()))
{
}

LoadRecord::~LoadRecord()
{
    file.deleteFile();

    for (const auto& record : recordsIn (folder))
        if (record.bundle == bundle && ! record.process.isRunning())
            record.file.deleteFile();
}

juce::File LoadRecord::write (const juce::File& folder, const juce::File& bundle, const juce::String& fingerprint,
                              const ProcessIdentity& process)
{
    if (! folder.createDirectory())
        return {};

    juce::XmlElement record (recordTag);
    record.setAttribute ("bundle", bundle.getFullPathName());
    record.setAttribute ("fingerprint", fingerprint);
    record.setAttribute ("pid", process.pid);
    record.setAttribute ("processStart", juce::String (process.startTime));

    if (process.bootId.isNotEmpty())
        record.setAttribute ("boot", process.bootId);

    const auto text = record.toString();

    // Written out before the build runs, but not synced to the disk: a record has to outlive
    // the host's process, not the machine, and a sync would hold up every load. A name that is
    // taken belongs to another load: a few tries find one that is not.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto candidate = folder.getChildFile (recordName (process));
        const auto written = writeNewFile (candidate, text);

        if (written == NewFile::written)
            return candidate;

        if (written == NewFile::failed)
            return {};
    }

    return {};
}

bool LoadRecord::unfinishedLoadOf (const juce::File& folder, const juce::File& bundle, const juce::String& fingerprint)
{
    for (const auto& record : recordsIn (folder))
        if (record.bundle == bundle && record.fingerprint == fingerprint && ! record.process.isRunning())
            return true;

    return false;
}
} // namespace quarn::hosting
