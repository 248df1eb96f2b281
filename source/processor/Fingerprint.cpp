#include "MarrowickProcessor.h"

#include <charconv>
#include <filesystem>
#include <sys/stat.h>

// The build watcher's fingerprint: a hash of the path, size and modification time of every
// file below a bundle's Contents folder. It runs twice a second on the message thread over the
// whole tree, so each file costs one directory entry and one stat, and the text that the hash
// is defined over is never built: its code points are hashed as they are produced.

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

// A file whose details cannot be read counts with 0 for both; folders, and links to them, are
// not files.
bool readDetails (const fs::path& path, FileDetails& details)
{
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return true;

    if (S_ISDIR (info.st_mode))
        return false;

    details.size = (juce::int64) info.st_size;
    details.modifiedMillis = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
    return true;
}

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

std::vector<FileDetails> filesBelow (const fs::path& folder)
{
    std::vector<FileDetails> files;
    std::error_code error;

    // Links to folders are listed, not descended into, so a link looping back up ends here.
    for (fs::recursive_directory_iterator it (folder, fs::directory_options::none, error), end; ! error && it != end; it.increment (error))
    {
        FileDetails details;

        if (! readDetails (it->path(), details))
            continue;

        details.path = it->path().native();
        details.sortKey = lowerCaseOf (details.path);
        files.push_back (std::move (details));
    }

    return files;
}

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
} // namespace

juce::String MarrowickProcessor::fingerprintOf (const juce::File& bundle)
{
    if (bundle.getFullPathName().isEmpty() || ! bundle.isDirectory())
        return {};

    auto files = filesBelow (fs::u8path ((bundle.getFullPathName() + "/Contents").toStdString()));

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

    return hash.toHex();
}
