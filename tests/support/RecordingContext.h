#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace testkit
{
/** A graphics context that draws nothing and remembers what it was asked to fill, in device
    coordinates, so that tests can check the exact geometry and colours of painting code. */
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    enum class Kind { rect, path, glyph, image };

    struct Operation
    {
        Kind kind;
        juce::Rectangle<float> bounds;   // of the filled area; for a glyph, its origin with zero size
        juce::Path path;                 // transformed, for path fills
        juce::Colour colour;
        juce::Font font;                 // for glyphs
        int glyph = 0;
    };

    RecordingContext();

    std::vector<Operation> operations;

    std::vector<Operation> ofKind (Kind) const;

    /** The glyph numbers drawn, in order; compare with `glyphsOf` to check the text drawn. */
    std::vector<int> drawnGlyphs() const;

    /** The glyph numbers of `text` laid out in `font`. */
    static std::vector<int> glyphsOf (const juce::Font& font, const juce::String& text);

    //==============================================================================
    bool isVectorDevice() const override { return true; }
    void setOrigin (juce::Point<int>) override;
    void addTransform (const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle (const juce::Rectangle<int>&) override;
    bool clipToRectangleList (const juce::RectangleList<int>&) override;
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override;
    bool isClipEmpty() const override { return false; }
    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer (float) override {}
    void endTransparencyLayer() override {}
    void setFill (const juce::FillType&) override;
    void setOpacity (float) override;
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>&, bool) override;
    void fillRect (const juce::Rectangle<float>&) override;
    void fillRectList (const juce::RectangleList<float>&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;
    void drawImage (const juce::Image&, const juce::AffineTransform&) override;
    void drawLine (const juce::Line<float>&) override;
    void setFont (const juce::Font&) override;
    const juce::Font& getFont() override;
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::Colour colour;
        juce::Font font;
        juce::Rectangle<int> clip { -100000, -100000, 200000, 200000 };
    };

    State state;
    std::vector<State> saved;
};
} // namespace testkit
