/*
 * Cuts artwork into separately tinted letters and tracks which one is under the pointer.
 * Construction runs one way: decode the artwork, flatten it to outlines, measure artBounds, then
 * cut the outlines into letters. Paths and hit boxes stay in artwork coordinates, so a resize
 * needs no recutting; getArtTransform() maps them out for painting and its inverse maps the
 * pointer in. The mouse handlers only change the letters' fades and hover colours, and each fade's
 * onChange asks for the repaint.
 */
#include "ui/Logo.h"

#include "ui/Accent.h"

#include <QuarnAssets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quarn
{
namespace
{
// A path of bare moves and closes has nothing to fill. Leaving such paths out matters because
// cutIntoLetters() chooses its method by the number of outlines.
bool hasSegments (const juce::Path& path)
{
    juce::Path::Iterator element (path);

    while (element.next())
        if (element.elementType != juce::Path::Iterator::startNewSubPath
            && element.elementType != juce::Path::Iterator::closePath)
            return true;

    return false;
}

void collectOutlines (const juce::Drawable& drawable, const juce::AffineTransform& transform,
                      std::vector<juce::Path>& output)
{
    // Descending into groups keeps each shape a separate outline. The group's own transform
    // applies first, then those of its ancestors, so nested shapes all land in one coordinate
    // space.
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawable))
    {
        const auto combined = composite->getTransform().followedBy (transform);

        for (auto* child : composite->getChildren())
            if (auto* childDrawable = dynamic_cast<const juce::Drawable*> (child))
                collectOutlines (*childDrawable, combined, output);

        return;
    }

    auto outline = drawable.getOutlineAsPath();
    outline.applyTransform (transform);

    if (hasSegments (outline))
        output.push_back (std::move (outline));
}

std::vector<juce::Path> splitSubPaths (const juce::Path& path)
{
    std::vector<juce::Path> parts;
    bool endsInClose = false;
    juce::Path::Iterator element (path);

    while (element.next())
    {
        if (element.elementType == juce::Path::Iterator::startNewSubPath)
        {
            parts.emplace_back();
            parts.back().setUsingNonZeroWinding (path.isUsingNonZeroWinding());
            parts.back().startNewSubPath (element.x1, element.y1);
            endsInClose = false;
            continue;
        }

        // Segments that come before any sub-path start have nowhere to go and are dropped.
        if (parts.empty())
            continue;

        auto& current = parts.back();

        switch (element.elementType)
        {
            case juce::Path::Iterator::lineTo:
                current.lineTo (element.x1, element.y1);
                break;
            case juce::Path::Iterator::quadraticTo:
                current.quadraticTo (element.x1, element.y1, element.x2, element.y2);
                break;
            case juce::Path::Iterator::cubicTo:
                current.cubicTo (element.x1, element.y1, element.x2, element.y2, element.x3, element.y3);
                break;
            case juce::Path::Iterator::closePath:
                // Drops a close on an empty sub-path or straight after another close. The continue
                // moves on to the next element of the while loop, so endsInClose keeps its value.
                if (current.isEmpty() || endsInClose)
                    continue;

                current.closeSubPath();
                break;
            case juce::Path::Iterator::startNewSubPath:
                break;
        }

        endsInClose = element.elementType == juce::Path::Iterator::closePath;
    }

    return parts;
}

bool hasArea (juce::Rectangle<float> r)
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

juce::Rectangle<float> unitedBounds (const std::vector<juce::Path>& outlines)
{
    juce::Rectangle<float> bounds;

    for (const auto& outline : outlines)
    {
        const auto next = outline.getBounds();

        // A box without area is replaced, not united, so a flat outline cannot stretch the result.
        // A 10 x 0 line followed by a 20 x 20 box gives just the box.
        if (! hasArea (bounds))
            bounds = next;
        else if (hasArea (next))
            bounds = bounds.getUnion (next);
    }

    return bounds;
}

double aspectMeasure (juce::Rectangle<float> bounds)
{
    // The logarithm treats wide and tall alike: 100 x 50 and 50 x 100 both give about 0.69, and a
    // square gives 0. The floor on the height avoids dividing by zero.
    return std::abs (std::log ((double) bounds.getWidth() / std::max ((double) bounds.getHeight(), 1.0e-6)));
}

double horizontalOverlap (juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    // Spans 0..10 and 6..20 overlap by 4; spans that do not meet would come out negative and are
    // clamped to 0.
    return std::max ((double) std::min (a.getRight(), b.getRight()) - (double) std::max (a.getX(), b.getX()), 0.0);
}
} // namespace

//==============================================================================
Logo::Logo (juce::Colour colourToUse)
    : Logo (colourToUse, QuarnAssets::logo_svg, (size_t) QuarnAssets::logo_svgSize)
{
}

Logo::Logo (juce::Colour colourToUse, const void* artwork, size_t artworkSize)
    : colour (colourToUse)
{
    // On this return and the next, artBounds and letters stay empty, so there is nothing to paint
    // or hover.
    if (artwork == nullptr || artworkSize == 0)
        return;

    const auto drawable = juce::Drawable::createFromImageData (artwork, artworkSize);

    if (drawable == nullptr)
        return;

    std::vector<juce::Path> outlines;
    collectOutlines (*drawable, {}, outlines);
    // Must be set before the cutting starts, because addLetter() derives its hit margin from
    // artBounds.
    artBounds = unitedBounds (outlines);
    cutIntoLetters (outlines);
}

void Logo::cutIntoLetters (const std::vector<juce::Path>& outlines)
{
    if (outlines.size() == 2)
    {
        // The squarer outline is the mark; the other is the wordmark. A tie makes the second the mark.
        const auto markIndex = aspectMeasure (outlines[0].getBounds()) < aspectMeasure (outlines[1].getBounds()) ? 0u : 1u;
        cutMark (outlines[markIndex]);
        cutWordmark (outlines[1u - markIndex]);
        return;
    }

    // Any count other than two makes the whole artwork a single letter. With no outlines at all,
    // that letter has an empty path.
    juce::Path whole;

    for (const auto& outline : outlines)
        whole.addPath (outline);

    addLetter (whole);
}

void Logo::cutMark (const juce::Path& mark)
{
    const auto bounds = mark.getBounds();
    const auto centre = bounds.getCentre();
    // Parts centred within 6% of the mark's width from its middle go to fixedPath, which keeps the
    // base colour. For a mark 100 wide, that is a radius of 6.
    const auto fixedRadius = 0.06f * bounds.getWidth();

    std::array<juce::Path, 4> quadrants;

    for (auto& quadrant : quadrants)
        quadrant.setUsingNonZeroWinding (mark.isUsingNonZeroWinding());

    for (const auto& part : splitSubPaths (mark))
    {
        const auto partCentre = part.getBounds().getCentre();

        if (partCentre.getDistanceFrom (centre) < fixedRadius)
        {
            fixedPath.addPath (part);
            continue;
        }

        // y grows downwards, so 0 is top left, 1 top right, 2 bottom left and 3 bottom right. A
        // part centred exactly on an axis counts as left or top.
        const auto index = (partCentre.y > centre.y ? 2 : 0) + (partCentre.x > centre.x ? 1 : 0);
        quadrants[(size_t) index].addPath (part);
    }

    for (const auto& quadrant : quadrants)
        if (hasSegments (quadrant))
            addLetter (quadrant);
}

void Logo::cutWordmark (const juce::Path& wordmark)
{
    auto parts = splitSubPaths (wordmark);
    // Sorting by left edge lets the loop below compare each part with the last group alone.
    std::sort (parts.begin(), parts.end(), [] (const juce::Path& a, const juce::Path& b)
    {
        return a.getBounds().getX() < b.getBounds().getX();
    });

    std::vector<juce::Path> groups;

    for (const auto& part : parts)
    {
        const auto partBounds = part.getBounds();

        if (! groups.empty())
        {
            auto& group = groups.back();
            const auto groupBounds = group.getBounds();
            const auto narrower = std::min (groupBounds.getWidth(), partBounds.getWidth());

            // A dot or an inner contour overlaps its letter far more than neighbouring letters do.
            if (horizontalOverlap (groupBounds, partBounds) > 0.3 * (double) narrower)
            {
                group.addPath (part);
                continue;
            }
        }

        groups.emplace_back();
        groups.back().setUsingNonZeroWinding (wordmark.isUsingNonZeroWinding());
        groups.back().addPath (part);
    }

    for (const auto& group : groups)
        addLetter (group);
}

void Logo::addLetter (const juce::Path& path)
{
    const auto margin = 0.02f * artBounds.getHeight();

    auto letter = std::make_unique<Letter>();
    letter->path = path;
    // The margin is 2% of the artwork's height, so neighbouring hit boxes can overlap; mouseMove()
    // settles which letter wins.
    letter->hitBounds = path.getBounds().expanded (margin);
    letter->fade.onChange = [this] { repaint(); };
    letters.push_back (std::move (letter));
}

//==============================================================================
juce::AffineTransform Logo::getArtTransform() const
{
    // Artwork without area cannot be scaled to fit, so it gets the identity transform.
    if (! hasArea (artBounds))
        return {};

    return placement.getTransformToFit (artBounds, getLocalBounds().toFloat());
}

void Logo::paint (juce::Graphics& g)
{
    const auto transform = getArtTransform();

    g.setColour (colour);
    g.fillPath (fixedPath, transform);

    for (const auto& letter : letters)
    {
        // Progress 0 gives the base colour and 1 the letter's hover colour.
        g.setColour (colour.interpolatedWith (letter->hoverColour, letter->fade.progress));
        g.fillPath (letter->path, transform);
    }
}

void Logo::mouseMove (const juce::MouseEvent& event)
{
    const auto point = event.position.transformedBy (getArtTransform().inverted());

    Letter* hit = nullptr;
    auto nearest = std::numeric_limits<float>::max();

    for (const auto& letter : letters)
    {
        if (! letter->hitBounds.contains (point))
            continue;

        const auto distance = letter->hitBounds.getCentre().getDistanceFrom (point);

        // Where hit boxes overlap, the nearest centre wins, and on a tie the earlier letter does,
        // so at most one letter is hovered.
        if (distance < nearest)
        {
            nearest = distance;
            hit = letter.get();
        }
    }

    for (const auto& letter : letters)
    {
        const auto shouldHover = letter.get() == hit;

        // Without this skip, every small move over a letter would pick a new hue. A letter being
        // left keeps its hoverColour, so it fades back from the colour it had.
        if (shouldHover == letter->fade.hovered)
            continue;

        // A fresh colour every time a letter lights up, kept while the pointer stays on it.
        if (shouldHover)
            letter->hoverColour = accentColour (randomHue());

        letter->fade.setHovered (shouldHover);
    }
}

void Logo::mouseExit (const juce::MouseEvent&)
{
    // No mouseMove() arrives once the pointer is outside, so the last hovered letter has to be
    // released here.
    for (const auto& letter : letters)
        if (letter->fade.hovered)
            letter->fade.setHovered (false);
}

void Logo::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}
} // namespace quarn
