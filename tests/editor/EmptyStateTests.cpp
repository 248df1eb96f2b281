/*
 * Checks the panel that fills the window's content area when no target editor shows: its layout,
 * its hit area, its texts and the report of a crash. The first tests use a panel on its own,
 * painted into a recording context, and compare the recorded glyphs and paths with positions
 * worked out by hand. The later ones open the real window and let the processor fail, to see that
 * status and reason reach the panel and that a dismissal reaches the processor. A panel whose
 * reason changes after it has its size needs textsChanged before its report box and copy button
 * are read.
 */
#include "EditorFixture.h"
#include "support/MessagePump.h"

namespace
{
using testkit::mouseEventAt;
using testkit::RecordingContext;

// A panel with its texts set and the size it has in a window without a target. All positions
// expected below rest on that size: its centre is at x 350, y 140.
struct Panel
{
    Panel (const juce::String& headline, const juce::String& detail, EmptyState::Mode mode = EmptyState::Mode::choose)
    {
        panel.mode = mode;
        panel.headline = headline;
        panel.detail = detail;
        panel.hint = "Click to choose a .vst3";
        panel.setSize (700, 280);
    }

    RecordingContext paint()
    {
        RecordingContext context;
        juce::Graphics g (context);
        // Paints the panel alone, not its children, so the lines inside the report box and the
        // copy button's text are not in the recording.
        panel.paint (g);
        return context;
    }

    EmptyState panel;
};

/** The glyph runs painted, by the top of their rows: each text starts a run. */
std::vector<RecordingContext::Operation> firstGlyphOfEachText (const RecordingContext& context)
{
    std::vector<RecordingContext::Operation> firsts;

    // A new text is taken to start where a glyph lies more than half a pixel above or below the
    // start of the current run. Glyphs at y 180.0, 180.3 and 207.0 give two entries. Two texts on
    // one row would count as one.
    for (const auto& glyph : context.ofKind (RecordingContext::Kind::glyph))
        if (firsts.empty() || std::abs (firsts.back().bounds.getY() - glyph.bounds.getY()) > 0.5f)
            firsts.push_back (glyph);

    return firsts;
}

TEST (EmptyState, StartsChoosingWithItsTitle)
{
    EmptyState panel;
    EXPECT_EQ (panel.getTitle(), "Choose a plugin");
    EXPECT_EQ (panel.mode, EmptyState::Mode::choose);
    EXPECT_EQ (panel.fade.durationSeconds, 0.2);
    EXPECT_TRUE (panel.headline.isEmpty() && panel.detail.isEmpty() && panel.hint.isEmpty());
}

TEST (EmptyState, TheBlockIsCentredWithoutAndWithADetailLine)
{
    struct Case
    {
        const char* detail;
        float top;
    };

    // The tops follow from centring in 280: the block is 159 high without a detail line, and (280
    // - 159) / 2 is 60.5. A detail line adds 27, and (280 - 186) / 2 is 47.
    for (const auto& c : { Case { "", 60.5f }, Case { "Load failed: no", 47.0f } })
    {
        SCOPED_TRACE (c.detail);
        Panel p ("NO TARGET", c.detail);
        const auto context = p.paint();

        // The stroked icon spans its 66 x 78 box from the artwork's extremes (x 13..35, y 5..52
        // of 48 x 56), widened by half the stroke.
        const auto icon = context.ofKind (RecordingContext::Kind::path).front().bounds;
        // The box is 66 wide around x 350, so it starts at 317, and one unit of the artwork is 66
        // / 48 = 1.375. The stroke's left edge is then 317 + 17.875 - 1.5 = 333.375.
        EXPECT_NEAR (icon.getX(), 317.0f + 13.0f * 1.375f - 1.5f, 0.2f);
        // Down the box one unit is 78 / 56. With the top at 60.5 the stroke goes from about 65.96
        // to 134.43.
        EXPECT_NEAR (icon.getY(), c.top + 5.0f * 1.3928572f - 1.5f, 0.2f);
        EXPECT_NEAR (icon.getBottom(), c.top + 52.0f * 1.3928572f + 1.5f, 0.2f);

        const auto texts = firstGlyphOfEachText (context);
        ASSERT_EQ (texts.size(), juce::String (c.detail).isEmpty() ? 2u : 3u);

        const auto headlineFont = EmptyState::headlineFont();
        // The headline's row starts 99 below the block's top and is 24 high. The font is centred
        // in it, and its ascent is added because a glyph's recorded y is its baseline.
        EXPECT_NEAR (texts.front().bounds.getY(), c.top + 99.0f + (24.0f - headlineFont.getHeight()) / 2.0f + headlineFont.getAscent(), 0.6f);
        EXPECT_EQ (texts.front().colour, quarn::Palette::muted);

        const auto hintFont = quarn::Fonts::regular (18.0f);
        // The hint's row is 27 high and ends the block: with a detail line it goes from 47 + 159 =
        // 206 to 233, which leaves 47 below it as above.
        const auto hintTop = c.top + 132.0f + (juce::String (c.detail).isEmpty() ? 0.0f : 27.0f);
        EXPECT_NEAR (texts.back().bounds.getY(), hintTop + (27.0f - hintFont.getHeight()) / 2.0f + hintFont.getAscent(), 0.6f);
    }
}

TEST (EmptyState, TheDetailIsStrongOnlyWhenDismissing)
{
    for (const auto mode : { EmptyState::Mode::choose, EmptyState::Mode::dismiss })
    {
        Panel p ("HEADLINE", "detail", mode);
        const auto texts = firstGlyphOfEachText (p.paint());
        ASSERT_EQ (texts.size(), 3u);
        // The texts are in painting order, so the second one is the detail.
        EXPECT_EQ (texts[1].colour, mode == EmptyState::Mode::dismiss ? quarn::Palette::strong : quarn::Palette::muted);
    }
}

TEST (EmptyState, TheHitAreaHoldsTheIconAndTheHeadlineWithAMargin)
{
    Panel p ("NO TARGET", {});
    const auto textWidth = quarn::glyphStringBounds (EmptyState::headlineFont(), "NO TARGET").getWidth();
    // A short headline leaves the icon's 66 as the least width.
    const auto boxWidth = juce::jmax (textWidth + 8.0f, 66.0f);
    // The headline's row starts at 60.5 + 99 = 159.5. Joined with the icon's box and given its
    // margin, the area goes from 54.5 to 189.5 down the panel, and rounding outwards makes that 54
    // to 190.
    const auto expected = juce::Rectangle<float> (350.0f - boxWidth / 2.0f, 159.5f, boxWidth, 24.0f)
                              .getUnion ({ 317.0f, 60.5f, 66.0f, 78.0f })
                              .expanded (12.0f, 6.0f)
                              .getSmallestIntegerContainer();
    EXPECT_EQ (p.panel.hitArea(), expected);

    // A long headline widens it; a short one never makes it narrower than the icon.
    Panel wide ("A HEADLINE FAR WIDER THAN THE ICON ABOVE IT", {});
    EXPECT_GT (wide.panel.hitArea().getWidth(), 200);
    Panel narrow ("X", {});
    // The icon's width with the margin of 12 on either side.
    EXPECT_EQ (narrow.panel.hitArea().getWidth(), 66 + 24);
}

TEST (EmptyState, OnlyTheHitAreaHoversAndClicks)
{
    Panel p ("NO TARGET", "detail line");
    int clicks = 0;
    p.panel.onClick = [&] { ++clicks; };
    const auto inside = p.panel.hitArea().getCentre().toFloat();
    // With a detail line the hit area ends at 176, so this point is at y 216, inside the hint's
    // row. It is at the panel's centre across, so only its height puts it outside.
    const auto onTheHint = juce::Point<float> (350.0f, (float) p.panel.hitArea().getBottom() + 40.0f);

    // The handlers are called with made-up events, so the test needs neither a window nor a real
    // pointer.
    p.panel.mouseMove (mouseEventAt (p.panel, onTheHint));
    EXPECT_FALSE (p.panel.fade.hovered);
    EXPECT_TRUE (p.panel.getMouseCursor() == juce::MouseCursor::NormalCursor);

    p.panel.mouseMove (mouseEventAt (p.panel, inside));
    EXPECT_TRUE (p.panel.fade.hovered);
    EXPECT_TRUE (p.panel.getMouseCursor() == juce::MouseCursor::PointingHandCursor);

    // No press is sent before either release: where the button is let go decides alone.
    p.panel.mouseUp (mouseEventAt (p.panel, onTheHint));
    EXPECT_EQ (clicks, 0) << "a release outside does nothing, wherever the press was";
    p.panel.mouseUp (mouseEventAt (p.panel, inside));
    EXPECT_EQ (clicks, 1);

    p.panel.mouseExit (mouseEventAt (p.panel, onTheHint));
    EXPECT_FALSE (p.panel.fade.hovered);
    EXPECT_TRUE (p.panel.getMouseCursor() == juce::MouseCursor::NormalCursor);
}

TEST (EmptyState, TheIconLeansTowardsTheAccentAsItFades)
{
    quarn::LookAndFeel kit;
    // A fixed hue makes the accent a known colour to compare with.
    kit.hueSource = [] { return 0.5f; };
    Panel p ("NO TARGET", {});
    p.panel.setLookAndFeel (&kit);

    // Sets the end of the fade directly, so that no animation has to run.
    p.panel.fade.progress = 1.0f;
    EXPECT_EQ (p.paint().ofKind (RecordingContext::Kind::path).front().colour, quarn::accentColour (0.5f));

    p.panel.fade.progress = 0.0f;
    EXPECT_EQ (p.paint().ofKind (RecordingContext::Kind::path).front().colour, quarn::Palette::icon);
    p.panel.setLookAndFeel (nullptr);
}

TEST (EmptyState, AReasonIsWrappedUnderTheDetailAndKeptWithinThePanel)
{
    struct Case
    {
        const char* what;
        juce::String reason;
        // Whether there is still room for the icon, and whether the reason is shown to its last
        // character or ends in an ellipsis.
        bool keepsIcon, whole;
    };

    // Has no space to break at and is longer than a line, so the wrapping has to break inside a
    // word.
    const juce::String path ("/home/developer/src/studio/plugins/nightly/build/Nightly_artefacts/Debug/VST3/Nightly.vst3/"
                             "Contents/x86_64-linux/Nightly.so:");
    const juce::String words ("undefined symbol: _ZN6studio3dsp13ConvolutionIRINS_9AllocatorIfEEE7processERKNS_6BufferIfEERS6_ "
                              "(studio::dsp::ConvolutionIR<studio::Allocator<float> >::process(studio::Buffer<float> const&))");

    const Case cases[] = {
        { "one short line", "The library loaded, but it exports no GetPluginFactory", true, true },
        { "a path longer than a line", "The library would not load: " + path + " " + words, true, true },
        { "more than the panel can hold", juce::String::repeatedString (words + " ", 12).trimEnd(), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Panel p ("LOAD FAILED", "No VST3 plugin in Nightly.vst3", EmptyState::Mode::dismiss);
        // The lines and the painting are both asked for right after this, so they have to be
        // worked out from the reason as it stands.
        p.panel.reason = c.reason;
        const auto lines = p.panel.reasonLines();
        const auto context = p.paint();

        ASSERT_FALSE (lines.isEmpty());

        // No line may reach past 636, which keeps 64 free on the right.
        for (const auto& line : lines)
            EXPECT_LE (quarn::glyphStringBounds (p.panel.reasonFont(), line).getRight(), 700.0f - 64.0f) << line;

        // Wrapping may drop the space or line break at which it splits: "a b" broken in two joins
        // up as "ab". Without them, only lost or changed characters make a difference.
        const auto withoutSpaces = [] (const juce::String& text) { return text.removeCharacters (" \n"); };

        if (c.whole)
            EXPECT_EQ (withoutSpaces (lines.joinIntoString ({})), withoutSpaces (c.reason)) << "every character is shown";
        else
            EXPECT_TRUE (lines[lines.size() - 1].endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6")));

        // The icon is the only path the panel paints, so an empty list means that it gave way to
        // the text.
        EXPECT_EQ (context.ofKind (RecordingContext::Kind::path).empty(), ! c.keepsIcon);

        // Headline, detail, each line of the reason, hint: all inside the panel.
        const auto texts = firstGlyphOfEachText (context);
        // Headline, detail and hint make three, so a reason of two lines gives five rows. Fewer
        // would mean that rows fell on top of each other.
        EXPECT_EQ ((int) texts.size(), 3 + lines.size());

        for (const auto& glyph : context.ofKind (RecordingContext::Kind::glyph))
        {
            EXPECT_GE (glyph.bounds.getY(), 0.0f);
            EXPECT_LE (glyph.bounds.getY(), 280.0f);
        }

        EXPECT_TRUE (p.panel.getLocalBounds().contains (p.panel.hitArea()));
        EXPECT_FALSE (p.panel.reportBox.isVisible()) << "one line is no report";
    }
}

//==============================================================================
/** A crash's reason as the window gets it: the signal, then the address and the frames, one a
    line, some far wider than the panel. */
juce::String crashReason (int frames)
{
    juce::StringArray lines { "Segmentation fault (SIGSEGV)", "at address 0x0" };

    // The numbers make every frame's line different, so a line that is lost, doubled or out of
    // order shows in a comparison.
    for (int i = 0; i < frames; ++i)
        lines.add ("studio::dsp::ConvolutionIR<studio::Allocator<float> >::process(studio::Buffer<float> const&, studio::Buffer<float>&) "
                   "at /home/developer/src/studio/plugins/nightly/Source/Convolution.cpp:" + juce::String (100 + i)
                   + " (Nightly.so+0x4a2b" + juce::String (i) + ")");

    lines.add ("... 9 frames in marrowick-helper, libc.so.6");
    return lines.joinIntoString ("\n");
}

/** The panel after a crash with `reason`, as the window sets it. */
struct CrashPanel : Panel
{
    explicit CrashPanel (const juce::String& reason) : Panel ("LOAD FAILED", "Target crashed: Nightly.vst3", EmptyState::Mode::dismiss)
    {
        panel.reason = reason;
        // The base class has already given the panel its size, before there was a reason. This
        // call brings the report box and the copy button in line with the new text.
        panel.textsChanged();
    }
};

TEST (EmptyState, ACrashsFramesShowWholeLeftAlignedInAFixedWidthFontUnderItsFirstLine)
{
    struct Case
    {
        const char* what;
        int frames;
        bool scrollsDown;
    };

    for (const auto& c : { Case { "a few frames", 3, false }, Case { "more frames than the panel has room for", 30, true } })
    {
        SCOPED_TRACE (c.what);
        const auto reason = crashReason (c.frames);
        CrashPanel p (reason);
        auto& box = p.panel.reportBox;
        const auto sent = juce::StringArray::fromLines (reason);

        // The first line as prose, as before; every other line whole, none wrapped or cut.
        EXPECT_EQ (p.panel.reasonLines(), juce::StringArray ("Segmentation fault (SIGSEGV)"));
        ASSERT_TRUE (box.isVisible());
        // Everything after the first line: three frames make a reason of six lines, of which the
        // box holds five.
        EXPECT_EQ (box.getLines(), juce::StringArray (sent.begin() + 1, sent.size() - 1));

        // In the panel, between the first line and the hint, and clear of the click to dismiss.
        const auto texts = firstGlyphOfEachText (p.paint());
        // The frames would add to this count if the panel painted them itself; they belong to the
        // box, its child.
        ASSERT_EQ (texts.size(), 4u) << "headline, detail, the first line, hint";
        EXPECT_GT ((float) box.getY(), texts[2].bounds.getY());
        // The recorded y is the hint's baseline, so the ascent is taken off to get the top of its
        // letters.
        EXPECT_LT ((float) box.getBottom(), texts[3].bounds.getY() - quarn::Fonts::regular (18.0f).getAscent());
        EXPECT_TRUE (p.panel.getLocalBounds().contains (box.getBounds()));
        EXPECT_FALSE (box.getBounds().intersects (p.panel.hitArea()));

        // Left-aligned, each line from the box's left edge, in a face whose letters are all as
        // wide, so that the frames' columns line up.
        auto* lines = box.view.getViewedComponent();
        ASSERT_NE (lines, nullptr);
        RecordingContext context;
        juce::Graphics g (context);
        // Paints the scrolled content itself, not the view around it, so lines beyond the visible
        // part are recorded too.
        lines->paint (g);
        const auto glyphs = firstGlyphOfEachText (context);
        ASSERT_EQ ((int) glyphs.size(), box.getLines().size());

        for (const auto& glyph : glyphs)
            EXPECT_NEAR (glyph.bounds.getX(), ReportBox::padding, 0.5f);

        const auto font = ReportBox::font();
        // In a proportional face eight of the narrowest letters would be far narrower than eight
        // of the widest.
        EXPECT_NEAR (quarn::glyphStringBounds (font, "iiiiiiii").getWidth(), quarn::glyphStringBounds (font, "MMMMMMMM").getWidth(), 0.5f);
        // The same number of glyphs as all lines need when drawn in full, so none was cut or
        // shortened.
        EXPECT_EQ (context.drawnGlyphs().size(), RecordingContext::glyphsOf (font, box.getLines().joinIntoString ({})).size());

        // The widest line is there whole, a scroll away.
        EXPECT_GE ((float) lines->getWidth(), quarn::glyphStringBounds (font, sent[2]).getRight());
        EXPECT_TRUE (box.view.getHorizontalScrollBar().isVisible());
        EXPECT_EQ (box.view.getVerticalScrollBar().isVisible(), c.scrollsDown);
    }
}

TEST (EmptyState, TheWholeReportGoesToTheClipboardFromTheButtonAndTheMenu)
{
    const auto reason = crashReason (3);
    CrashPanel p (reason);
    // The copied text starts with the detail line, so it names the bundle that crashed as well as
    // the reason.
    const auto whole = "Target crashed: Nightly.vst3\n" + reason;
    ASSERT_TRUE (p.panel.copyButton.isVisible());
    EXPECT_TRUE (p.panel.getLocalBounds().contains (p.panel.copyButton.getBounds()));
    EXPECT_FALSE (p.panel.copyButton.getBounds().intersects (p.panel.hitArea()));
    EXPECT_FALSE (p.panel.copyButton.getBounds().intersects (p.panel.reportBox.getBounds()));

    // Puts another text there first, so that the report can only come from the click that follows.
    // The same is done before the menu's turn.
    juce::SystemClipboard::copyTextToClipboard ("something else");
    p.panel.copyButton.triggerClick();
    EXPECT_TRUE (testkit::pumpUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == whole; }, 5000))
        << juce::SystemClipboard::getTextFromClipboard();

    juce::SystemClipboard::copyTextToClipboard ("something else");
    const auto menu = p.panel.reportMenu();
    int items = 0;

    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
    {
        ++items;
        EXPECT_EQ (item.getItem().text, "Copy report");
        // Stops the test if there is no action, because calling an empty std::function throws.
        ASSERT_TRUE (item.getItem().action != nullptr);
        // The action runs within this call, so the clipboard is read below without pumping.
        item.getItem().action();
    }

    EXPECT_EQ (items, 1);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), whole);

    // Without a reason there is nothing to copy.
    p.panel.reason = {};
    // Hides what belonged to the old reason; the button and the box follow the texts through this
    // call.
    p.panel.textsChanged();
    EXPECT_FALSE (p.panel.copyButton.isVisible());
    EXPECT_FALSE (p.panel.reportBox.isVisible());
}

//==============================================================================
using EmptyStateInTheWindow = testkit::EditorWindow;

TEST_F (EmptyStateInTheWindow, AFailedLoadShowsItsReasonInThePanelAndTheLabelsTooltip)
{
    auto& editor = openWindow();
    const auto bundle = testkit::brokenBundle ("EntryFails");

    processor->load (bundle, nullptr, false);

    ASSERT_EQ (processor->getWindowState().failureReason, "The library loaded, but its ModuleEntry returned false");
    EXPECT_EQ (editor.emptyState.headline, "LOAD FAILED");
    EXPECT_EQ (editor.emptyState.detail, "No VST3 plugin in EntryFails.vst3");
    EXPECT_EQ (editor.emptyState.reason, processor->getWindowState().failureReason);
    // From the top: the status, the reason, the bundle's path. Dismissing takes the first two away
    // and leaves the path, as the target is kept.
    EXPECT_EQ (editor.targetLabel.getTooltip(),
               "No VST3 plugin in EntryFails.vst3\nThe library loaded, but its ModuleEntry returned false\n" + bundle.getFullPathName());

    editor.emptyState.onClick();

    EXPECT_TRUE (editor.emptyState.reason.isEmpty());
    EXPECT_EQ (editor.targetLabel.getTooltip(), bundle.getFullPathName());
}

TEST_F (EmptyStateInTheWindow, AFailedLoadShowsWhyAndDismissingItKeepsTheTargetUntilUnload)
{
    // The load fails before the window exists, so the window has to take the error from the
    // processor's state when it opens, not from a notice.
    processor->load (folder.getChildFile ("Gone.vst3"), nullptr, false);
    auto& editor = openWindow();

    EXPECT_EQ (editor.emptyState.mode, EmptyState::Mode::dismiss);
    EXPECT_EQ (editor.emptyState.headline, "LOAD FAILED");
    EXPECT_EQ (editor.emptyState.detail, "Bundle not found: Gone.vst3");
    EXPECT_EQ (editor.emptyState.hint, "Click to dismiss");
    EXPECT_EQ (editor.targetLabel.getText(), "Gone");
    // Unload is hidden while the error shows and comes back once it is dismissed, because the
    // target is still set.
    EXPECT_FALSE (editor.unloadButton.isVisible());

    editor.emptyState.onClick();

    EXPECT_FALSE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().targetBundle, folder.getChildFile ("Gone.vst3")) << "still watched for its next build";
    EXPECT_EQ (editor.emptyState.headline, "WAITING FOR A BUILD");
    EXPECT_EQ (editor.emptyState.detail, "Gone.vst3");
    // The next click on the panel is then for choosing a bundle, no longer for dismissing.
    EXPECT_EQ (editor.emptyState.mode, EmptyState::Mode::choose);
    EXPECT_EQ (editor.targetLabel.getText(), "Gone");
    EXPECT_TRUE (editor.unloadButton.isVisible());

    editor.unloadButton.triggerClick();
    // The click is delivered by the message loop, so nothing is unloaded before this.
    testkit::pumpFor (20);

    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
    EXPECT_EQ (editor.emptyState.headline, "NO TARGET");
    EXPECT_TRUE (editor.targetLabel.getText().isEmpty());
}

TEST_F (EmptyStateInTheWindow, DismissingAFailedReloadKeepsTheTargetsStateAndBindingsForItsNextBuild)
{
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a", "b" }), "Synth");
    ASSERT_TRUE (processor->load (bundle.getBundle(), nullptr, false));
    processor->hostedInstance()->getParameters()[1]->setValueNotifyingHost (0.8f);
    // Read while the target runs, to compare with after the dismissal and again after the next
    // build.
    const auto boundIds = processor->getSlotTargetIds();

    // A broken build: the binary is not a library.
    juce::MemoryBlock binary;
    // Keeps the working binary's bytes, so that the same build can be put back later.
    bundle.getBinary().loadFileAsData (binary);
    bundle.getBinary().replaceWithText ("not a library");
    processor->reload();
    // Opened only after the reload has failed, so it starts with the error already there.
    auto& editor = openWindow();
    ASSERT_EQ (editor.emptyState.headline, "LOAD FAILED");

    editor.emptyState.onClick();

    EXPECT_FALSE (processor->getWindowState().statusIsError);
    // With no instance running, the processor has to hold the state itself, or the next build
    // would start from its defaults.
    EXPECT_FALSE (processor->getTargetHost().getWaitingState().isEmpty()) << "the target's state waits";
    EXPECT_EQ (processor->getSlotTargetIds(), boundIds) << "and so do its slot bindings";

    // The next build loads with them.
    bundle.getBinary().replaceWithData (binary.getData(), binary.getSize());
    // Nothing asks for a reload here: the processor has to notice the restored binary and load it
    // by itself, hence the long limit.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->hostedInstance() != nullptr; }, 10000)) << processor->getWindowState().statusText;
    EXPECT_FLOAT_EQ (processor->hostedInstance()->getParameters()[1]->getValue(), 0.8f);
    EXPECT_EQ (processor->getSlotTargetIds(), boundIds);
}

} // namespace
