#include "BundleWalk.h"
#include "Fingerprint.h"
#include "state/MarrowickSettings.h"

#include <charconv>
#include <filesystem>

// The build watcher's fingerprint: a hash of the path, size and modification time of every
// file below a bundle's Contents folder, found as the private copy finds them (BundleWalk), so
// that a change anywhere the copy takes from, through links too, is a new build. The build
// watch walks the whole tree again after every change (on a thread of its own), so each file
// costs one directory entry and one stat, and the text that the hash is defined over is never
// built: its code points are hashed as they are produced.

namespace
{
namespace fs = std::filesystem;

struct FileDetails
{
    std::string path;    // as the file system gives it: UTF-8 bytes
    std::string sortKey; // the path in lower case, which orders paths ignoring case
    juce::int64 size = 0;
    juce::int64 modifiedMillis = 0;
};

bool isAscii (const std::string& text)
{
    return std::all_of (text.begin(), text.end(), [] (char c) { return (unsigned char) c < 0x80; });
}

std::string lowerCaseOf (const std::string& path)
{
    if (! isAscii (path))
    {
        // Names are bytes to the file system; only text that is valid UTF-8 has a lower case.
        if (! juce::CharPointer_UTF8::isValidString (path.data(), (int) path.size()))
            return path;

        return juce::String::fromUTF8 (path.data(), (int) path.size()).toLowerCase().toStdString();
    }

    auto lower = path;

    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    return lower;
}

/** Lists what the walk meets below Contents, telling `places` (if any) where it goes. Folders,
    and links to them, are not files; a file whose details cannot be read counts with 0 for
    both. */
class FileList : public quarn::hosting::BundleWalk::Visitor
{
public:
    FileList (const fs::path& bundleToList, quarn::hosting::FingerprintPlaces* placesToTell)
        : bundle (bundleToList), places (placesToTell)
    {
    }

    juce::String enterFolder (const fs::path& inBundle) override
    {
        if (places != nullptr)
            places->folder ((bundle / inBundle).native());

        return {};
    }

    void leavingTheTree (const std::string& link, const fs::path& target) override
    {
        if (places == nullptr)
            return;

        // Where it leads, through every link on the way, as far as there is anything: the
        // folder that holds (or will hold) what the walk reads through it.
        const auto named = target.is_absolute() ? target : fs::path (link).parent_path() / target;
        std::error_code error;
        auto where = fs::weakly_canonical (named, error);

        if (error)
            where = named.lexically_normal();

        if (! where.has_filename())
            where = where.parent_path();

        places->entry (where.parent_path().native(), where.filename().native());
    }

    juce::String visit (const quarn::hosting::BundleWalk::Item& item) override
    {
        FileDetails details;

        if (const auto* info = item.details; info != nullptr)
        {
            if (info->kind == quarn::hosting::fileSystem::Kind::folder)
                return {};

            details.size = info->size;
            details.modifiedMillis = info->modifiedMillis;
        }

        details.path = item.path;
        details.sortKey = lowerCaseOf (details.path);
        files.push_back (std::move (details));
        return {};
    }

    std::vector<FileDetails> files;

private:
    const fs::path& bundle;
    quarn::hosting::FingerprintPlaces* places;
};

class TextHash
{
public:
    void add (const std::string& utf8) noexcept
    {
        for (size_t i = 0; i < utf8.size();)
        {
            const auto byte = (unsigned char) utf8[i];

            if (byte < 0x80)
            {
                add ((juce::juce_wchar) byte);
                ++i;
                continue;
            }

            // A code point of several bytes, read as the framework's strings read it.
            juce::CharPointer_UTF8 p (utf8.data() + i);
            const auto start = p.getAddress();
            add (p.getAndAdvance());
            i += (size_t) juce::jmax ((std::ptrdiff_t) 1, p.getAddress() - start);
        }
    }

    void add (juce::int64 number) noexcept
    {
        char digits[24];
        const auto end = std::to_chars (digits, digits + sizeof (digits), number).ptr;

        for (auto* c = digits; c != end; ++c)
            add ((juce::juce_wchar) *c);
    }

    void add (juce::juce_wchar codePoint) noexcept
    {
        value = value * 101 + (juce::uint64) codePoint; // wraps modulo 2^64
        empty = false;
    }

    juce::String toHex() const
    {
        return empty ? juce::String() : juce::String::toHexString (value);
    }

private:
    juce::uint64 value = 0;
    bool empty = true;
};

quarn::hosting::Fingerprinted fingerprintFrom (const juce::File& bundle, quarn::hosting::FingerprintPlaces* places,
                                               const quarn::hosting::CopyCancellation* cancellation)
{
    if (bundle.getFullPathName().isEmpty())
        return {};

    const auto bundlePath = fs::u8path (bundle.getFullPathName().toStdString());

    // The bundle counts however it comes and goes, and so does its Contents.
    if (places != nullptr)
    {
        places->entry (bundlePath.parent_path().native(), bundlePath.filename().native());
        places->entry (bundlePath.native(), "Contents");
        places->folder ((bundlePath / "Contents").native());
    }

    if (! bundle.isDirectory())
        return {};

    // The walk stops where the copy would refuse to go: never into Marrowick's own data.
    static const auto ownDataFolder = fs::u8path (quarn::hosting::MarrowickSettings::getHotreloadFolder().getFullPathName().toStdString());

    FileList list (bundlePath, places);
    const auto walked = quarn::hosting::BundleWalk (bundlePath, ownDataFolder, cancellation).walkFolder ("Contents", list);

    if (walked.cancelled)
        return { {}, true };

    auto& files = list.files;

    std::sort (files.begin(), files.end(), [] (const FileDetails& a, const FileDetails& b)
    {
        return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.path < b.path;
    });

    TextHash hash;

    for (const auto& file : files)
    {
        hash.add (file.path);
        hash.add ((juce::juce_wchar) '|');
        hash.add (file.size);
        hash.add ((juce::juce_wchar) '|');
        hash.add (file.modifiedMillis);
        hash.add ((juce::juce_wchar) ';');
    }

    // A tree the copy refuses is a build of its own, whose load then fails saying why.
    if (walked.refusal.isNotEmpty())
    {
        hash.add ((juce::juce_wchar) '!');
        hash.add (walked.refusal.toStdString());
    }

    return { hash.toHex(), false };
}
} // namespace

juce::String quarn::hosting::fingerprintOf (const juce::File& bundle)
{
    return fingerprintFrom (bundle, nullptr, nullptr).fingerprint;
}

quarn::hosting::Fingerprinted quarn::hosting::walkFingerprint (const juce::File& bundle, FingerprintPlaces& places,
                                                               const CopyCancellation* cancellation)
{
    return fingerprintFrom (bundle, &places, cancellation);
}
