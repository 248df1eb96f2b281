/*
 * Turns drawing calls into a list of operations, each already mapped to device coordinates and
 * stamped with the colour in force. Transform, colour, font and clip live in one state value that
 * saveState and restoreState push and pop, so a fill depends on the calls before it. Rectangles,
 * paths, images and glyphs each append a record, and the other drawing calls are reduced to these.
 */
#include "support/RecordingContext.h"

namespace testkit
{
RecordingContext::RecordingContext() = default;

std::vector<RecordingContext::Operation> RecordingContext::ofKind (Kind kind) const
{
    std::vector<Operation> found;

    for (const auto& operation : operations)
        if (operation.kind == kind)
            found.push_back (operation);

    return found;
}

std::vector<int> RecordingContext::drawnGlyphs() const
{
    std::vector<int> glyphs;

    for (const auto& operation : ofKind (Kind::glyph))
        glyphs.push_back (operation.glyph);

    return glyphs;
}

// Draws the laid-out text into a fresh context, so the expected numbers come by the same route as
// the recorded ones.
std::vector<int> RecordingContext::glyphsOf (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font, text, 0.0f, 0.0f);

    RecordingContext context;
    juce::Graphics g (context);
    arrangement.draw (g);
    return context.drawnGlyphs();
}

void RecordingContext::setOrigin (juce::Point<int> origin)
{
    addTransform (juce::AffineTransform::translation ((float) origin.x, (float) origin.y));
}

void RecordingContext::addTransform (const juce::AffineTransform& transform)
{
    // The newer transform applies first. With a translation of 10 in place, adding a scale of 2
    // sends x = 3 to 6 and then 16; the other order would give 26.
    state.transform = transform.followedBy (state.transform);
}

bool RecordingContext::clipToRectangle (const juce::Rectangle<int>& area)
{
    // The clip is kept in whole device pixels, rounded outwards. It only answers queries: fills
    // are recorded in full even where they fall outside it.
    state.clip = state.clip.getIntersection (area.toFloat().transformedBy (state.transform).getSmallestIntegerContainer());
    return ! state.clip.isEmpty();
}

bool RecordingContext::clipToRectangleList (const juce::RectangleList<int>& list)
{
    // Only the bounding box is used, so gaps between the rectangles still count as inside the
    // clip.
    return clipToRectangle (list.getBounds());
}

juce::Rectangle<int> RecordingContext::getClipBounds() const
{
    return state.clip.toFloat().transformedBy (state.transform.inverted()).getSmallestIntegerContainer();
}

void RecordingContext::saveState()
{
    saved.push_back (state);
}

void RecordingContext::restoreState()
{
    // A restore with no matching save leaves the state as it is.
    if (! saved.empty())
    {
        state = saved.back();
        saved.pop_back();
    }
}

void RecordingContext::setFill (const juce::FillType& fill)
{
    // Just the colour is kept; a gradient or image in the fill is not recorded.
    state.colour = fill.colour;
}

void RecordingContext::setOpacity (float opacity)
{
    // Replaces the alpha rather than multiplying it: 0.5 set twice stays 0.5.
    state.colour = state.colour.withAlpha (opacity);
}

void RecordingContext::fillRect (const juce::Rectangle<int>& area, bool)
{
    fillRect (area.toFloat());
}

void RecordingContext::fillRect (const juce::Rectangle<float>& area)
{
    operations.push_back ({ Kind::rect, area.transformedBy (state.transform), {}, state.colour, {}, 0 });
}

void RecordingContext::fillRectList (const juce::RectangleList<float>& list)
{
    for (const auto& area : list)
        fillRect (area);
}

void RecordingContext::fillPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    auto copy = path;
    copy.applyTransform (transform.followedBy (state.transform));
    operations.push_back ({ Kind::path, copy.getBounds(), copy, state.colour, {}, 0 });
}

void RecordingContext::drawImage (const juce::Image& image, const juce::AffineTransform& transform)
{
    const auto area = image.getBounds().toFloat().transformedBy (transform.followedBy (state.transform));
    operations.push_back ({ Kind::image, area, {}, state.colour, {}, 0 });
}

void RecordingContext::drawLine (const juce::Line<float>& line)
{
    juce::Path path;
    // A line is recorded as a path one unit thick before the transform, so look for it under
    // Kind::path.
    path.addLineSegment (line, 1.0f);
    fillPath (path, {});
}

void RecordingContext::setFont (const juce::Font& font)
{
    state.font = font;
}

const juce::Font& RecordingContext::getFont()
{
    return state.font;
}

void RecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
{
    const auto origin = juce::Point<float>().transformedBy (transform.followedBy (state.transform));
    operations.push_back ({ Kind::glyph, { origin.x, origin.y, 0.0f, 0.0f }, {}, state.colour, state.font, glyphNumber });
}
} // namespace testkit
