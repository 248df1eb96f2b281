/*
 * Styles and lays out the licence panel and decides when it goes away. The constructor keeps the
 * text in licenseText but leaves textEditor empty, so the font and text colour set there are for
 * text inserted later. The back link and a plain Escape both end in close(), which hides the view
 * and then notifies the owner.
 */
#include "ui/LicensesView.h"

#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace quarn
{
bool isPlainEscape (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Ctrl and Command are separate flags on macOS and the same flag elsewhere, so testing both
    // covers each platform.
    return key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown());
}

LicensesView::LicensesView (const juce::String& text)
    : licenseText (text)
{
    setWantsKeyboardFocus (true);

    textEditor.setComponentID ("licensesText");
    textEditor.setMultiLine (true, true);
    textEditor.setReadOnly (true);
    textEditor.setCaretVisible (false);
    textEditor.setScrollbarsShown (true);
    textEditor.setScrollBarThickness (8);
    textEditor.setPopupMenuEnabled (false);
    textEditor.setFont (Fonts::regular (12.0f));

    for (const auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                           juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId })
        textEditor.setColour (id, juce::Colours::transparentBlack);

    textEditor.setColour (juce::TextEditor::textColourId, Palette::text);

    // The viewport is an internal child of the editor, so its scroll bar is reached by searching
    // the children by type.
    for (auto* child : textEditor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            viewport->getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, Palette::muted);

    backLink.setComponentID ("licensesBack");
    backLink.onClick = [this] { close(); };

    addAndMakeVisible (textEditor);
    addAndMakeVisible (backLink);
    setVisible (false);
}

void LicensesView::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    g.setColour (Palette::strong);
    g.setFont (Fonts::medium (14.5f).withExtraKerningFactor (0.16f));
    // The 56 repeats the header height in resized(); change both together.
    g.drawText ("LICENSES", 0, 0, getWidth(), juce::jmin (getHeight(), 56), juce::Justification::centred, true);
}

void LicensesView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The header takes its height first, then the footer, and the text gets what is left. A 700 x
    // 500 view gives header 56, footer 48 and a 600 x 396 text area at x = 50, with the link at y
    // = 465.
    const auto header = juce::jmin (h, 56);
    const auto rest = h - header;
    const auto footer = juce::jmin (rest, 48);

    const auto bw = juce::roundToInt (layoutStringBounds (Fonts::regular (13.0f), backLink.linkText).getWidth()) + 12;
    backLink.setBounds ((w - bw) / 2, h - footer + (footer - 22) / 2, bw, 22);

    // Never negative: a view narrower than its margins just shows no text.
    const auto ew = w < 640 ? juce::jmax (w - 40, 0) : 600;
    textEditor.setBounds ((w - ew) / 2, header, ew, rest - footer);
}

bool LicensesView::keyPressed (const juce::KeyPress& key)
{
    if (isPlainEscape (key))
    {
        close();
        return true;
    }

    // Command shortcuts stop here so that they never reach the host's window.
    return key.getModifiers().isCommandDown();
}

void LicensesView::close()
{
    setVisible (false);

    if (onClose)
        onClose();
}
} // namespace quarn
