// Renders every kit component, at rest and hovered, to PNG files so that a reviewer can see
// what the kit draws without opening a plug-in. Usage: marrowick_ui_gallery [output folder]

#include "ui/AboutPanel.h"
#include "ui/Accent.h"
#include "ui/FontCompat.h"
#include "ui/Fonts.h"
#include "ui/InfoButton.h"
#include "ui/Knob.h"
#include "ui/LicensesView.h"
#include "ui/Logo.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"
#include "ui/ProductDetails.h"
#include "ui/TextLink.h"
#include "ui/WebLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
// Image pixels per unit of component size: a 17 x 17 button with its margins of 8 is 33 x 33 and
// becomes a 66 x 66 PNG.
constexpr float scale = 2.0f;

// Holds the output folder and the one look-and-feel the pictures share. Both forms of save() end
// in write(): the first snapshots a live component, the second lets a callback draw, for states
// that are passed to the look-and-feel as flags.
class Gallery
{
public:
    explicit Gallery (const juce::File& folderToUse)
        : folder (folderToUse)
    {
        folder.createDirectory();
        // A constant hue, so that what the look-and-feel tints by it does not change from one run
        // to the next.
        lookAndFeel.hueSource = [] { return 0.58f; };
    }

    /** Renders `component` on the window background, as it would sit in the editor. */
    void save (const juce::String& name, juce::Component& component, juce::Rectangle<int> bounds)
    {
        Backdrop backdrop;
        backdrop.setLookAndFeel (&lookAndFeel);
        // Expanding by 8 adds 16 to each dimension but also moves the origin to -8, -8, so the
        // position is reset afterwards: 80 x 24 becomes 96 x 40 at 0, 0.
        backdrop.setBounds (bounds.withPosition (0, 0).expanded (8).withPosition (0, 0));
        // As a child, the component picks up the backdrop's look-and-feel unless it has one of its
        // own.
        backdrop.addAndMakeVisible (component);
        component.setBounds (bounds.withPosition (8, 8));

        write (name, backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, scale));
        // The component belongs to the caller and goes back without a parent, so the same one can
        // be saved again in another state.
        backdrop.removeChildComponent (&component);
        backdrop.setLookAndFeel (nullptr);
    }

    /** Renders a picture drawn straight through the look-and-feel. */
    template <typename Paint>
    void save (const juce::String& name, int width, int height, Paint&& paint)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale),
                           juce::roundToInt ((float) height * scale), true);
        juce::Graphics g (image);
        // The image is sized in real pixels, 192 x 80 for a 96 x 40 picture; with this transform
        // the callback still draws in unscaled units.
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (quarn::Palette::background);
        paint (g);
        write (name, image);
    }

    quarn::LookAndFeel lookAndFeel;

private:
    struct Backdrop : public juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (quarn::Palette::background); }
    };

    void write (const juce::String& name, const juce::Image& image)
    {
        const auto file = folder.getChildFile (name + ".png");
        // A FileOutputStream appends to a file that exists, so without this a second run would
        // leave the old picture at the front of the file.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;

        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            std::cerr << "could not write " << file.getFullPathName() << std::endl;
        else
            std::cout << file.getFullPathName() << std::endl;
    }

    juce::File folder;
};

// Puts a component straight into its hovered look, with no mouse event and no animation to wait
// for. It fits a type with a `fade` that has these two fields. Nothing here sets them back, so the
// picture at rest has to be saved first.
template <typename Faded>
void hover (Faded& component)
{
    component.fade.hovered = true;
    component.fade.progress = 1.0f;
}

void renderLinks (Gallery& gallery)
{
    quarn::InfoButton info;
    gallery.save ("info-button", info, { 0, 0, 17, 17 });
    hover (info);
    gallery.save ("info-button-hovered", info, { 0, 0, 17, 17 });

    quarn::TextLink link ("Licenses");
    gallery.save ("text-link", link, { 0, 0, 70, 20 });
    hover (link);
    gallery.save ("text-link-hovered", link, { 0, 0, 70, 20 });

    // As wide as the About panel makes it: the shown address and 2 pixels.
    quarn::WebLink web ("https://www.quarnostrel.com/marrowick/");
    const auto webWidth = juce::roundToInt (quarn::layoutStringBounds (quarn::Fonts::regular (13.0f), web.getShownText()).getWidth()) + 2;
    gallery.save ("web-link", web, { 0, 0, webWidth, 20 });
    hover (web);
    gallery.save ("web-link-hovered", web, { 0, 0, webWidth, 20 });
}

void renderLogos (Gallery& gallery)
{
    quarn::Logo logo (quarn::Palette::text);
    const auto aspect = logo.artBounds.getWidth() / logo.artBounds.getHeight();

    // The header's size (18 high, at the left) and the About panel's (64 high, centred).
    logo.placement = juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    // Rounding up keeps the height the limiting side. An aspect of 5.2 would need 93.6 units at 18
    // high; 94 leaves 0.4 spare, which falls at the right because the art is placed at the left.
    gallery.save ("logo-header", logo, { 0, 0, (int) std::ceil (18.0f * aspect), 18 });
    logo.placement = juce::RectanglePlacement::centred;
    gallery.save ("logo-about", logo, { 0, 0, juce::roundToInt (64.0f * aspect), 64 });

    for (size_t i = 0; i < logo.letters.size(); ++i)
    {
        auto& letter = *logo.letters[i];
        // The argument starts at 0 and stays below 1, evenly spread: 8 letters would get 0, 0.125
        // and so on up to 0.875.
        letter.hoverColour = quarn::accentColour ((float) i / (float) logo.letters.size());
        letter.fade.progress = 1.0f;
    }

    gallery.save ("logo-about-every-letter-hovered", logo, { 0, 0, juce::roundToInt (64.0f * aspect), 64 });
}

// These widgets are saved as components at rest. For the hovered pictures the look-and-feel's draw
// methods are called directly, since they take the mouse-over and pressed states as their last two
// arguments.
void renderStockWidgets (Gallery& gallery)
{
    auto& kit = gallery.lookAndFeel;

    juce::TextButton browse ("BROWSE");
    gallery.save ("text-button", browse, { 0, 0, 80, 24 });
    gallery.save ("text-button-hovered", 96, 40, [&] (juce::Graphics& g)
    {
        // The draw calls below are given no size, so the button itself has to carry it; 80 x 24
        // plus the margins fills the 96 x 40 picture.
        browse.setBounds (8, 8, 80, 24);
        g.setOrigin (8, 8);
        kit.drawButtonBackground (g, browse, quarn::Palette::surface, true, false);
        kit.drawButtonText (g, browse, true, false);
    });

    juce::ToggleButton autoReload ("AUTO RELOAD");
    autoReload.setToggleState (true, juce::dontSendNotification);
    gallery.save ("toggle-on", autoReload, { 0, 0, 110, 24 });
    autoReload.setToggleState (false, juce::dontSendNotification);
    gallery.save ("toggle-off-hovered", 126, 40, [&] (juce::Graphics& g)
    {
        autoReload.setBounds (8, 8, 110, 24);
        g.setOrigin (8, 8);
        kit.drawToggleButton (g, autoReload, true, false);
    });

    juce::ComboBox box;
    box.addItem ("First choice", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    gallery.save ("combo-box", box, { 0, 0, 140, 24 });

    juce::Slider plain (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // A JUCE slider runs from 0 to 10 unless told otherwise, so this stands at 60 percent of its
    // travel.
    plain.setValue (6.0, juce::dontSendNotification);
    gallery.save ("rotary-slider", plain, { 0, 0, 60, 60 });

    quarn::Knob knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (-1.0, 1.0);
    knob.setValue (0.4, juce::dontSendNotification);
    // The property is found by its name, so a misspelt key would still compile.
    knob.getProperties().set ("bipolar", true);
    knob.accentAmount = 1.0f;
    gallery.save ("knob-bipolar-accent", knob, { 0, 0, 60, 60 });
    knob.dimmed = true;
    // The slider's own value stays at 0.4, which is 0.7 of the way from -1 to 1, while this one is
    // at 0.2 of the way, so the picture shows which of the two is drawn.
    knob.displayValue = -0.6;
    gallery.save ("knob-dimmed", knob, { 0, 0, 60, 60 });

    const juce::String tip ("/home/user/Projects/Synth/build/Synth.vst3\nLoaded at 14:02:11");
    const auto tipBounds = kit.getTooltipBounds (tip, { 0, 0 }, { 0, 0, 800, 600 });
    gallery.save ("tooltip", tipBounds.getWidth() + 16, tipBounds.getHeight() + 16, [&] (juce::Graphics& g)
    {
        // A tooltip window is only as big as its tip: the tooltip fills whatever it is given.
        g.setOrigin (8, 8);
        g.reduceClipRegion (0, 0, tipBounds.getWidth(), tipBounds.getHeight());
        kit.drawTooltip (g, tip, tipBounds.getWidth(), tipBounds.getHeight());
    });

    gallery.save ("corner-resizer", 32, 32, [&] (juce::Graphics& g)
    {
        g.setOrigin (8, 8);
        kit.drawCornerResizer (g, 16, 16, false, false);
    });
}

void renderLicensesView (Gallery& gallery)
{
    quarn::LicensesView view (quarn::embeddedLicenseText());
    view.setVisible (true);
    view.textEditor.setText (view.licenseText, false);
    // Scrolls back to the first line, so that the picture shows the start of the text.
    view.textEditor.moveCaretToTop (false);
    gallery.save ("licenses-view", view, { 0, 0, 700, 328 });
    hover (view.backLink);
    gallery.save ("licenses-view-back-hovered", view, { 0, 0, 700, 328 });
}
void renderAboutPanel (Gallery& gallery)
{
    // The editor's window without a target editor is 700 x 328; the panel covers all of it.
    quarn::AboutPanel panel ({ "MARROWICK INSTRUMENT", "0.1.4", quarn::builtWithDependencies(), "Dependencies:",
                               quarn::productWebPage(), quarn::embeddedLicenseText() });
    panel.setVisible (true);
    gallery.save ("about-panel", panel, { 0, 0, 700, 328 });

    hover (panel.webLink);
    // Both links and a letter are hovered at once, which a single mouse could not do, to save
    // pictures.
    hover (panel.licensesLink);
    auto& letter = *panel.logo.letters.back();
    letter.hoverColour = quarn::accentColour (0.9f);
    letter.fade.progress = 1.0f;
    gallery.save ("about-panel-hovered", panel, { 0, 0, 700, 328 });

    // Calls the handler as a click would. It changes what the panel shows, so this picture comes
    // last.
    panel.licensesLink.onClick();
    gallery.save ("about-panel-licenses", panel, { 0, 0, 700, 328 });
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE's GUI classes need this first; as the earliest local it is also destroyed last, after
    // the gallery and its look-and-feel.
    const juce::ScopedJuceInitialiser_GUI framework;

    // A relative argument is resolved against the working directory and an absolute one is taken
    // as it is: "out" run from /tmp gives /tmp/out.
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                       .getParentDirectory().getChildFile ("gallery");
    Gallery gallery (folder);

    // The system face may lack a "Medium" style; say which one titles are really drawn in.
    const auto medium = quarn::Fonts::medium (18.0f).getTypefacePtr();
    std::cout << "medium text is drawn in " << medium->getName() << " " << medium->getStyle() << std::endl;

    renderLinks (gallery);
    renderLogos (gallery);
    renderStockWidgets (gallery);
    renderLicensesView (gallery);
    renderAboutPanel (gallery);
    return 0;
}
