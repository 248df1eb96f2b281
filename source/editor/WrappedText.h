#pragma once

#include <juce_graphics/juce_graphics.h>

/** `text` broken into lines no wider than `width` in `font`: at spaces where it can, and a word
    wider than a whole line (a path, a C++ name) after its last '/', ':', ',', '(' or '_' that
    fits, or else wherever the line is full. A line break in the text (a crash's frames come one
    a line) starts a new line. Every character of the text is on some line; only the spaces and
    line breaks lines are broken at are dropped. */
juce::StringArray wrappedLines (const juce::Font& font, const juce::String& text, float width);
