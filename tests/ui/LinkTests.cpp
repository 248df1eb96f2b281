/*
 * Checks three small clickable components: a round info button, a text link and a web link. They
 * share a pattern in which the mouse entering or leaving drives a HoverFade, its progress sets the
 * drawn colour, and releasing the mouse inside runs a callback. The tests send mouse events
 * straight to the handlers, set the fade's progress by hand where a given colour or state is
 * needed, and inspect painting through a recording context. They also pin down where the links
 * differ, such as what a click does to the hover.
 */
#include "support/MouseEvents.h"
#include "support/RecordingContext.h"

#include "ui/Accent.h"
#include "ui/Fonts.h"
#include "ui/InfoButton.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"
#include "ui/TextLink.h"
#include "ui/WebLink.h"

#include <gtest/gtest.h>

namespace
{
using testkit::mouseEventAt;
using testkit::RecordingContext;

// Calls the component's own paint without a window, so children are not drawn and the clip has to
// be set here.
RecordingContext paintInto (juce::Component& component)
{
    RecordingContext context;
    juce::Graphics g (context);
    g.reduceClipRegion (component.getLocalBounds());
    component.paint (g);
    return context;
}

// Falls back to transparent black when nothing was drawn, so a colour comparison fails instead of
// front() being called on an empty vector.
juce::Colour colourOfFirstGlyph (juce::Component& component)
{
    const auto glyphs = paintInto (component).ofKind (RecordingContext::Kind::glyph);
    return glyphs.empty() ? juce::Colour() : glyphs.front().colour;
}

//==============================================================================
TEST (Links, ConstructorsSetCursorTitleAndRestingFades)
{
    quarn::InfoButton info;
    quarn::TextLink text ("Licenses");
    quarn::WebLink web ("https://example.org/marrowick/");

    EXPECT_EQ (info.getTitle(), "About");
    EXPECT_EQ (text.getTitle(), "Licenses");
    EXPECT_EQ (web.getTitle(), "https://example.org/marrowick/");

    // The casts give the braced list a single element type, which the range-based loop needs to
    // deduce it.
    for (juce::Component* c : { (juce::Component*) &info, (juce::Component*) &text, (juce::Component*) &web })
    {
        EXPECT_TRUE (c->getMouseCursor() == juce::MouseCursor::PointingHandCursor);
        EXPECT_FALSE (c->getWantsKeyboardFocus());
    }

    for (auto* fade : { &info.fade, &text.fade, &web.fade })
    {
        EXPECT_EQ (fade->durationSeconds, 0.2);
        EXPECT_FALSE (fade->hovered);
        EXPECT_EQ (fade->progress, 0.0f);
        EXPECT_TRUE (fade->onChange != nullptr);
    }
}

TEST (Links, EnterAndExitDriveTheFade)
{
    quarn::InfoButton info;
    quarn::TextLink text ("Back");
    quarn::WebLink web ("https://example.org/");
    const std::pair<juce::Component*, quarn::HoverFade*> cases[] = { { &info, &info.fade }, { &text, &text.fade }, { &web, &web.fade } };

    for (const auto& [component, fade] : cases)
    {
        component->setSize (40, 20);

        component->mouseEnter (mouseEventAt (*component, { 5, 5 }));
        EXPECT_TRUE (fade->hovered);
        EXPECT_TRUE (fade->isTimerRunning());

        // x = 50 lies beyond the width of 40, as it would on a real exit.
        component->mouseExit (mouseEventAt (*component, { 50, 5 }));
        EXPECT_FALSE (fade->hovered);
    }
}

TEST (Links, AssistiveTechnologySeesButtonsThatPressAsAClickDoes)
{
    quarn::InfoButton info;
    quarn::TextLink text ("Licenses");
    quarn::WebLink web ("https://example.org/marrowick/");
    juce::StringArray pressed;
    info.onClick = [&] { pressed.add ("info"); };
    text.onClick = [&] { pressed.add ("text"); };
    // Unlike the other two callbacks this one receives the address, so the list shows both that
    // the press arrived and what it passed.
    web.onOpen = [&] (const juce::String& url) { pressed.add (url); };

    const std::pair<juce::Component*, const char*> cases[] = { { &info, "About" }, { &text, "Licenses" }, { &web, "https://example.org/marrowick/" } };

    // The framework hands out accessibility handlers only for components in a window.
    juce::Component window;
    window.setSize (200, 100);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);

    for (const auto& [component, title] : cases)
    {
        window.addAndMakeVisible (*component);
        auto* handler = component->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
        EXPECT_EQ (handler->getTitle(), title);
        EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    }

    // One entry per component, in the order of the presses, shows that a press ran its own
    // callback once and no other.
    EXPECT_EQ (pressed, juce::StringArray ({ "info", "text", "https://example.org/marrowick/" }));
    // The children are locals of this test, so they are detached and not deleted.
    window.removeAllChildren();
    window.removeFromDesktop();
}

TEST (Links, HoverColourLeansTowardsTheAccentOrTheIconHoverFallback)
{
    // Declared first and so destroyed last: components refer to a look-and-feel without owning it.
    quarn::LookAndFeel kit;
    juce::Component parent;
    quarn::TextLink link ("Back");
    parent.addAndMakeVisible (link);
    link.setSize (60, 20);

    EXPECT_EQ (colourOfFirstGlyph (link), quarn::Palette::text);

    // Without the kit's LookAndFeel there is no accent to take, so a full hover ends at the
    // fallback colour.
    link.fade.progress = 1.0f;
    EXPECT_EQ (colourOfFirstGlyph (link), quarn::Palette::iconHover);

    // The link has no look-and-feel of its own and finds the one set on its parent.
    parent.setLookAndFeel (&kit);
    EXPECT_EQ (colourOfFirstGlyph (link), quarn::accentColour (kit.fallbackHue));

    // Half progress must give the even blend of resting and hover colour, which shows that the
    // colour follows progress and not the hovered flag, false throughout this test.
    link.fade.progress = 0.5f;
    EXPECT_EQ (colourOfFirstGlyph (link), quarn::Palette::text.interpolatedWith (quarn::accentColour (kit.fallbackHue), 0.5f));
    parent.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (InfoButton, DrawsACircleAndAQuestionMarkCentredOnIt)
{
    quarn::InfoButton button;
    // Not square on purpose: the circle must fit the shorter side and be centred along the longer
    // one, giving a centre of (10, 15).
    button.setSize (20, 30);

    const auto paths = paintInto (button).ofKind (RecordingContext::Kind::path);
    ASSERT_EQ (paths.size(), 2u);

    // The outline is stroked 1.4 thick around a circle of diameter 18 at (1, 6).
    const auto circle = paths[0].bounds;
    // Half the stroke lies outside the circle, so the recorded bounds start 0.7 earlier and are
    // 1.4 larger: x from 0.3, width 19.4.
    EXPECT_NEAR (circle.getX(), 1.0f - 0.7f, 1.0e-3f);
    EXPECT_NEAR (circle.getY(), 6.0f - 0.7f, 1.0e-3f);
    EXPECT_NEAR (circle.getWidth(), 18.0f + 1.4f, 1.0e-3f);
    EXPECT_NEAR (circle.getHeight(), 18.0f + 1.4f, 1.0e-3f);
    EXPECT_EQ (paths[0].colour, quarn::Palette::icon);

    // Builds the outline of the same character at the origin. Only its size is compared, since the
    // position is checked through the centre. The button draws the mark as a path, which is why it
    // appears among the paths and not the glyphs.
    juce::GlyphArrangement expected;
    expected.addLineOfText (quarn::Fonts::medium (12.0f), "?", 0.0f, 0.0f);
    juce::Path expectedPath;
    expected.createPath (expectedPath);

    const auto glyph = paths[1].bounds;
    EXPECT_NEAR (glyph.getCentreX(), 10.0f, 1.0e-3f);
    EXPECT_NEAR (glyph.getCentreY(), 15.0f, 1.0e-3f);
    EXPECT_NEAR (glyph.getWidth(), expectedPath.getBounds().getWidth(), 1.0e-3f);
    EXPECT_NEAR (glyph.getHeight(), expectedPath.getBounds().getHeight(), 1.0e-3f);
    EXPECT_EQ (paths[1].colour, quarn::Palette::icon);
}

TEST (InfoButton, ClicksInsideCallBackAndClicksOutsideDoNot)
{
    quarn::InfoButton button;
    button.setSize (20, 20);
    const testkit::OnDesktop shown (button);
    int clicks = 0;

    button.mouseUp (mouseEventAt (button, { 10, 10 }));   // no callback set: nothing to call
    button.onClick = [&] { ++clicks; };

    // The whole rectangle is clickable, even the corner (0, 0) outside the drawn circle. The far
    // edges are excluded: 19.4 is inside a width of 20, and 20 is not.
    const std::pair<juce::Point<float>, int> cases[] = {
        { { 10, 10 }, 1 }, { { 0, 0 }, 1 }, { { 19.4f, 19.4f }, 1 }, { { 20, 10 }, 0 }, { { -3, 10 }, 0 }, { { 10, 40 }, 0 },
    };

    for (const auto& [position, expected] : cases)
    {
        clicks = 0;
        button.mouseUp (mouseEventAt (button, position));
        EXPECT_EQ (clicks, expected) << position.toString();
    }
}

//==============================================================================
TEST (TextLink, DrawsItsTextCentredInTheLinkFont)
{
    quarn::TextLink link ("Licenses");
    link.setSize (100, 20);

    const auto context = paintInto (link);
    EXPECT_EQ (context.drawnGlyphs(), RecordingContext::glyphsOf (quarn::Fonts::regular (13.0f), "Licenses"));

    const auto glyphs = context.ofKind (RecordingContext::Kind::glyph);
    // Equal space on both sides: a text 50 wide would start at 25. Half a pixel of leeway is
    // allowed.
    EXPECT_NEAR (glyphs.front().bounds.getX(),
                 (100.0f - quarn::Fonts::regular (13.0f).getStringWidthFloat ("Licenses")) / 2.0f, 0.5f);
}

TEST (TextLink, AClickDropsTheHoverAtOnceThenCallsBack)
{
    quarn::TextLink link ("Licenses");
    link.setSize (60, 20);
    std::vector<juce::String> events;
    // Replaces the handler installed by the constructor, so that changes and clicks land in one
    // list and their order can be compared.
    link.fade.onChange = [&] { events.push_back ("change " + juce::String (link.fade.progress)); };
    link.onClick = [&] { events.push_back ("click"); };

    link.mouseEnter (mouseEventAt (link, { 5, 5 }));
    // Stands in for a hover under way; mouseEnter has started the timer, but no tick has run yet.
    link.fade.progress = 0.6f;
    link.mouseUp (mouseEventAt (link, { 5, 5 }));

    EXPECT_FALSE (link.fade.hovered);
    EXPECT_EQ (link.fade.progress, 0.0f);
    EXPECT_FALSE (link.fade.isTimerRunning());
    // Exactly one change, already at 0, comes before the callback. The link is thus back at rest
    // whatever the callback does next, for example hiding it.
    EXPECT_EQ (events, (std::vector<juce::String> { "change 0", "click" }));
}

TEST (TextLink, ClicksOutsideOrWithoutCallbackChangeNothing)
{
    quarn::TextLink link ("Back");
    link.setSize (60, 20);
    link.mouseEnter (mouseEventAt (link, { 5, 5 }));
    link.fade.progress = 0.4f;

    // With no callback set, even a click inside leaves the hover as it was, so the reset belongs
    // to a click that has something to call.
    link.mouseUp (mouseEventAt (link, { 5, 5 }));
    EXPECT_TRUE (link.fade.hovered);
    EXPECT_EQ (link.fade.progress, 0.4f);

    int clicks = 0;
    link.onClick = [&] { ++clicks; };

    // Just outside the right, bottom and left edges. The -0.5 must not be truncated to 0, which
    // would count as inside.
    for (const auto position : { juce::Point<float> (60, 5), juce::Point<float> (5, 20), juce::Point<float> (-0.5f, 5) })
        link.mouseUp (mouseEventAt (link, position));

    EXPECT_EQ (clicks, 0);
    EXPECT_TRUE (link.fade.hovered);
}

//==============================================================================
TEST (WebLink, ShowsTheAddressWithoutSchemeOrTrailingSlashes)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://example.org/marrowick/", "example.org/marrowick" },
        { "https://host/", "host" },
        { "https://host/a//", "host/a" },
        { "https://host", "host" },
        { "host/page", "" },
        { "", "" },
    };

    for (const auto& [url, shown] : cases)
        EXPECT_EQ (quarn::WebLink (url).getShownText(), shown) << url;
}

TEST (WebLink, PaintsTheShownText)
{
    quarn::WebLink link ("https://host/a//");
    link.setSize (120, 20);
    EXPECT_EQ (paintInto (link).drawnGlyphs(), RecordingContext::glyphsOf (quarn::Fonts::regular (13.0f), "host/a"));

    quarn::WebLink bare ("host/a");
    bare.setSize (120, 20);
    EXPECT_TRUE (paintInto (bare).drawnGlyphs().empty());
}

TEST (WebLink, AClickInsideHandsTheFullAddressToOnOpen)
{
    // The second address has no scheme and so shows no text, yet a click must still hand it over
    // unchanged.
    for (const juce::String url : { "https://host/a/", "no-scheme" })
    {
        quarn::WebLink link (url);
        link.setSize (80, 20);
        const testkit::OnDesktop shown (link);
        juce::StringArray opened;
        link.onOpen = [&] (const juce::String& address) { opened.add (address); };

        link.mouseEnter (mouseEventAt (link, { 5, 5 }));
        // x = 90 is outside the width of 80, so releasing there opens nothing even though the link
        // is hovered.
        link.mouseUp (mouseEventAt (link, { 90, 5 }));
        EXPECT_TRUE (opened.isEmpty());

        link.mouseUp (mouseEventAt (link, { 5, 5 }));
        EXPECT_EQ (opened, juce::StringArray (url));
        // Unlike a TextLink, a WebLink keeps its hover after a click.
        EXPECT_TRUE (link.fade.hovered);
    }
}
} // namespace
