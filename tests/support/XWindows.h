#pragma once

#include <vector>

namespace testkit
{
/** An X window as seen once, with the process whose connection made it. */
struct SeenWindow
{
    unsigned long id = 0;
    int ownerPid = -1; ///< -1 where the X server does not say
};

/** The X windows at and below `window` at any depth, asked over a connection of its own: so
    also those that another process (a helper) made inside one of ours. */
std::vector<SeenWindow> windowsAtAndBelow (unsigned long window);

/** How many of `windows` the X server still has. The server hands a gone connection's window
    ids to the next connection it accepts, so a window counts only while the process that made
    it owns its id: another test's new window under an old id is not one that stayed. */
int windowsStillThere (const std::vector<SeenWindow>& windows);

/** How many X windows below `window` (not counting it) are on the screen: mapped, with all
    their ancestors. */
int windowsShownBelow (unsigned long window);

/** Where a window sits, in the coordinates of another window. */
struct WindowPlace
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator== (const WindowPlace& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

/** Where each window below `window` (not counting it) that is mapped sits, in `window`'s
    coordinates (its top-left inside the border), with its size: where it shows once its
    top-level window does, which the window manager may take a moment to put on the screen. */
std::vector<WindowPlace> placesMappedBelow (unsigned long window);

/** Returns once the X server has done every request the framework's own connection made, so
    that another connection sees what they did. */
void waitForOurXRequests();

/** Raises the top-level window that holds `window`, clicks at (`x`, `y`) on the screen and
    then types a letter, as a user's mouse and keyboard would (the X server's test extension):
    the letter goes wherever the click put the keyboard focus. */
void raiseClickAndType (unsigned long window, int x, int y);
} // namespace testkit
