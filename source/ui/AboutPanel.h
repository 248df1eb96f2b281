#pragma once

#include "ui/LicensesView.h"
#include "ui/Logo.h"
#include "ui/TextLink.h"
#include "ui/WebLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quarn
{
/** The overlay that tells the user what they are running: logo, title, version, web page,
    dependencies and, when the product carries licence text, a way to read it. A click on the
    background or Escape closes it. */
class AboutPanel : public juce::Component
{
public:
    struct Info
    {
        juce::String name;
        juce::String version;
        juce::StringArray dependencies;
        juce::String dependenciesHeading;
        juce::String url;
        juce::String licenses;
    };

    explicit AboutPanel (Info);

    /** Opens the panel as the info button does: without the licences, in front, with focus. */
    void open();

    /** The height of the centred block of content. */
    int getContentHeight() const;

    /** Where the block of content starts; negative when the panel is shorter than the block. */
    int getContentTop() const;

    Info info;
    Logo logo;
    WebLink webLink;
    TextLink licensesLink { "Licenses" };
    std::unique_ptr<LicensesView> licensesView;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void showLicenses();
    bool hasHeadingRow() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};
} // namespace quarn
