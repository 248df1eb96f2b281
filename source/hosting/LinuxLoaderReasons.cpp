#include "LoaderReasons.h"

#include <sys/utsname.h>

// A binary's ELF header, read after the loader refused it.

namespace quarn::hosting
{
namespace
{
juce::String machineName()
{
    struct utsname names {};
    return uname (&names) == 0 ? juce::String (names.machine) : juce::String();
}

/** Where the framework looks for the binary of `bundle`: Contents/<machine>-linux/<name>.so. */
juce::File binaryOf (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents").getChildFile (machineName() + "-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

struct ElfHeader
{
    bool isElf = false;
    int fileClass = 0; // 1: 32-bit, 2: 64-bit
    int machine = 0;
};

ElfHeader readElfHeader (const juce::File& file)
{
    ElfHeader header;
    juce::FileInputStream in (file);
    juce::uint8 bytes[20] {};

    if (! in.openedOk() || in.read (bytes, (int) sizeof (bytes)) != (int) sizeof (bytes))
        return header;

    header.isElf = bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
    header.fileClass = bytes[4];
    header.machine = bytes[5] == 2 ? (bytes[18] << 8) | bytes[19] : bytes[18] | (bytes[19] << 8); // byte order
    return header;
}

juce::String describeMachine (int machine)
{
    switch (machine)
    {
        case 3:   return "x86 (32-bit)";
        case 8:   return "MIPS";
        case 20:  return "PowerPC";
        case 21:  return "PowerPC 64";
        case 40:  return "ARM (32-bit)";
        case 62:  return "x86_64";
        case 183: return "AArch64";
        case 243: return "RISC-V";
        default:  return "ELF machine " + juce::String (machine);
    }
}

// The loader's text for a file that is no shared library it could ever load here says little
// ("file too short", or even "No such file or directory" for a build for another machine):
// say what the file is.
juce::String whyTheFileIsNoLibrary (const juce::File& binary)
{
    if (! binary.existsAsFile())
        return {};

    const auto header = readElfHeader (binary);

    if (! header.isElf)
        return "the file there is not a shared library";

    const auto own = readElfHeader (juce::File::getSpecialLocation (juce::File::currentExecutableFile));

    if (own.isElf && header.machine != own.machine)
        return "the file there is built for " + describeMachine (header.machine)
             + ", and this host runs on " + describeMachine (own.machine);

    return {};
}
} // namespace

juce::String whyTheBinaryIsNoLibrary (const juce::File& copy)
{
    return whyTheFileIsNoLibrary (binaryOf (copy));
}
} // namespace quarn::hosting
