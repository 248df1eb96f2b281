#include "WrappedText.h"

#include "ui/FontCompat.h"

namespace
{
float widthOf (const juce::Font& font, const juce::String& text)
{
    return quarn::glyphStringBounds (font, text).getRight();
}

/** How many characters of `word` fit on a line: up to a break character if one fits, else as
    many as fit, and at least one so that a line always moves on. */
int fittingPrefixLength (const juce::Font& font, const juce::String& word, float width)
{
    int fits = 1;

    while (fits < word.length() && widthOf (font, word.substring (0, fits + 1)) <= width)
        ++fits;

    for (auto end = fits; end > 1; --end)
        if (juce::String ("/:,(_").containsChar (word[end - 1]))
            return end;

    return fits;
}
} // namespace

juce::StringArray wrappedLines (const juce::Font& font, const juce::String& text, float width)
{
    juce::StringArray lines;

    if (text.containsChar ('\n'))
    {
        for (const auto& paragraph : juce::StringArray::fromLines (text))
            lines.addArray (wrappedLines (font, paragraph, width));

        return lines;
    }

    juce::String line;

    for (auto word : juce::StringArray::fromTokens (text, " ", {}))
    {
        if (word.isEmpty())
            continue;

        const auto joined = line.isEmpty() ? word : line + " " + word;

        if (widthOf (font, joined) <= width)
        {
            line = joined;
            continue;
        }

        if (line.isNotEmpty())
            lines.add (std::exchange (line, {}));

        while (widthOf (font, word) > width)
        {
            const auto length = fittingPrefixLength (font, word, width);
            lines.add (word.substring (0, length));
            word = word.substring (length);
        }

        line = word;
    }

    if (line.isNotEmpty())
        lines.add (line);

    return lines;
}
