/*
 * Copies the part of the screen that an X window occupies into an RGB image. The grab opens a
 * display connection of its own, translates the window's origin to root coordinates, clips the
 * area to the screen and hands the pixels read there to a converter that works through them one by
 * one. A step that reports failure ends it with an invalid image.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testkit
{
namespace
{
    // Counts the zero bits below the lowest set bit of `mask`: 0x00ff00 gives 8, 0x0000ff gives 0.
    int shiftOf (unsigned long mask)
    {
        int shift = 0;

        // A mask of zero has no set bit to stop at, so it is tested for first and gives 0.
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return shift;
    }

    juce::Image toImage (XImage& pixels)
    {
        // Left uncleared, because the loops below write each pixel.
        juce::Image image (juce::Image::RGB, pixels.width, pixels.height, false);
        const unsigned long masks[] = { pixels.red_mask, pixels.green_mask, pixels.blue_mask };
        // With the mask 0xff0000, the pixel 0x336699 leaves 0x330000, which shifted down by 16 is
        // 0x33.
        const auto channel = [] (unsigned long pixel, unsigned long mask) { return (juce::uint8) ((pixel & mask) >> shiftOf (mask)); };

        for (int y = 0; y < pixels.height; ++y)
        {
            for (int x = 0; x < pixels.width; ++x)
            {
                const auto pixel = XGetPixel (&pixels, x, y);
                image.setPixelAt (x, y, juce::Colour (channel (pixel, masks[0]), channel (pixel, masks[1]), channel (pixel, masks[2])));
            }
        }

        return image;
    }

    struct DisplayCloser
    {
        void operator() (Display* display) const { XCloseDisplay (display); }
    };

    struct ImageDestroyer
    {
        void operator() (XImage* image) const { XDestroyImage (image); }
    };
} // namespace

juce::Image grabWindow (unsigned long window)
{
    const std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));

    if (display == nullptr)
        return {};

    // Where the window is on the screen: the window manager's frame puts it elsewhere than
    // where the framework placed it.
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = 0;

    if (XGetWindowAttributes (display.get(), window, &attributes) == 0
        || XTranslateCoordinates (display.get(), window, attributes.root, 0, 0, &x, &y, &child) == 0)
        return {};

    XWindowAttributes rootAttributes;

    if (XGetWindowAttributes (display.get(), attributes.root, &rootAttributes) == 0)
        return {};

    // XGetImage raises an X error for a rectangle that reaches outside the root window. A window
    // 200 pixels wide at x = -50 is read as 150 pixels from x = 0.
    const auto area = juce::Rectangle<int> (x, y, attributes.width, attributes.height)
                          .getIntersection ({ rootAttributes.width, rootAttributes.height });

    if (area.isEmpty())
        return {};

    // Read from the root window, what the screen shows there: the window with every native
    // window inside it, whichever process made them.
    const std::unique_ptr<XImage, ImageDestroyer> pixels (XGetImage (display.get(), attributes.root, area.getX(), area.getY(),
                                                                     (unsigned int) area.getWidth(), (unsigned int) area.getHeight(),
                                                                     AllPlanes, ZPixmap));
    return pixels != nullptr ? toImage (*pixels) : juce::Image();
}
} // namespace testkit
