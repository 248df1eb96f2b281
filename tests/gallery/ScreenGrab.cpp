#include "ScreenGrab.h"

#include <X11/Xlib.h>

namespace testkit
{
namespace
{
    // The fields of an XWD file's header, each a big-endian 32-bit number.
    enum HeaderField
    {
        headerSize = 0,
        pixmapFormat = 2,
        pixmapWidth = 4,
        pixmapHeight = 5,
        byteOrder = 7,
        bitsPerPixel = 11,
        bytesPerLine = 12,
        redMask = 14,
        greenMask = 15,
        blueMask = 16,
        colourCount = 19,
        fieldCount = 25
    };

    constexpr juce::uint32 zPixmap = 2;
    constexpr int bytesPerColour = 12;

    int shiftOf (juce::uint32 mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return shift;
    }

    juce::Image decodeXwd (const juce::MemoryBlock& data, juce::Rectangle<int> area)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data.getData());

        if (data.getSize() < fieldCount * 4)
            return {};

        const auto field = [bytes] (int index) { return juce::ByteOrder::bigEndianInt (bytes + index * 4); };

        const auto width = (int) field (pixmapWidth);
        const auto height = (int) field (pixmapHeight);
        const auto stride = (size_t) field (bytesPerLine);

        // Pixels of 24 or 32 bits; rows may be padded beyond them.
        const auto pixelBytes = (int) field (bitsPerPixel) / 8;

        if (field (pixmapFormat) != zPixmap || (pixelBytes != 3 && pixelBytes != 4) || stride < (size_t) (width * pixelBytes))
            return {};
        const auto pixelsStart = (size_t) field (headerSize) + (size_t) field (colourCount) * bytesPerColour;

        if (data.getSize() < pixelsStart + stride * (size_t) height)
            return {};

        area = area.getIntersection (juce::Rectangle<int> (width, height));

        if (area.isEmpty())
            return {};

        const auto littleEndian = field (byteOrder) == 0;
        const juce::uint32 masks[] = { field (redMask), field (greenMask), field (blueMask) };
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

        for (int y = 0; y < area.getHeight(); ++y)
        {
            const auto* row = bytes + pixelsStart + stride * (size_t) (area.getY() + y) + (size_t) (area.getX() * pixelBytes);

            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto* p = row + x * pixelBytes;
                const auto pixel = littleEndian ? (juce::uint32) (p[0] | (p[1] << 8) | (p[2] << 16))
                                                : (juce::uint32) ((p[pixelBytes - 3] << 16) | (p[pixelBytes - 2] << 8) | p[pixelBytes - 1]);
                const auto channel = [pixel] (juce::uint32 mask) { return (juce::uint8) ((pixel & mask) >> shiftOf (mask)); };
                image.setPixelAt (x, y, juce::Colour (channel (masks[0]), channel (masks[1]), channel (masks[2])));
            }
        }

        return image;
    }

    /** Where `window` is on the screen. The window manager's frame puts it elsewhere than
        where the framework placed it, so the X server is asked. */
    juce::Rectangle<int> screenAreaOf (unsigned long window)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return {};

        juce::Rectangle<int> area;
        XWindowAttributes attributes;
        int x = 0, y = 0;
        Window child = 0;

        if (XGetWindowAttributes (display, window, &attributes) != 0
            && XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child) != 0)
            area = { x, y, attributes.width, attributes.height };

        XCloseDisplay (display);
        return area;
    }
} // namespace

juce::Image grabWindow (unsigned long window)
{
    const auto screenArea = screenAreaOf (window);

    if (screenArea.isEmpty())
        return {};

    juce::ChildProcess xwd;

    if (! xwd.start ("xwd -root -silent", juce::ChildProcess::wantStdOut))
        return {};

    juce::MemoryOutputStream output;

    for (char buffer[65536];;)
    {
        const auto read = xwd.readProcessOutput (buffer, (int) sizeof (buffer));

        if (read <= 0)
            break;

        output.write (buffer, (size_t) read);
    }

    return decodeXwd (output.getMemoryBlock(), screenArea);
}
} // namespace testkit
