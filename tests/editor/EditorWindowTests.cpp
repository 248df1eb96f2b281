/*
 * Checks the editor window's header: where its items sit, what its texts and tooltips say, and how
 * its buttons and the processor act on each other. The tests put the processor into a state, open
 * the window, and read the window's components directly. Expected positions are computed from the
 * logo's shape and the caption font, since both move everything to their right. Button clicks made
 * with triggerClick arrive through the message loop, so the tests pump it before they read the
 * outcome. Changes made straight on the processor are also used, to see that an open window
 * follows them.
 */
#include "EditorFixture.h"
#include "support/WatchedBuilds.h"

namespace
{
using quarn::isInstrumentBuild;
using testkit::EditorWindow;
using testkit::measuredWidth;

// Used for the caption and for measuring the toggles' texts, so a change of size or kerning here
// moves the expected place of the browse button and the expected toggle widths together.
const juce::Font captionFont = quarn::Fonts::regular (11.0f).withExtraKerningFactor (0.12f);
// The two builds have captions of different widths, so the browse button's expected place differs
// between them.
const juce::String caption (isInstrumentBuild ? "INSTRUMENT" : "AUDIO");

/** Where the header's fixed items on the left end, as the window lays them out. */
int browseButtonX (const MarrowickEditor& editor)
{
    // The logo is 18 high and keeps its artwork's proportions, with the width rounded up: artwork
    // of 30 x 10 gives 54.
    const auto art = editor.logo.artBounds;
    const auto logoWidth = (int) std::ceil (18.0f * art.getWidth() / art.getHeight());
    // From the left: margin, logo, gap, caption with 2 to spare, gap. With a logo of 54 and a
    // caption of 80 that is 16 + 54 + 10 + 80 + 2 + 20 = 182.
    return 16 + logoWidth + 10 + measuredWidth (captionFont, caption) + 2 + 20;
}

int toggleWidth (const juce::String& text = "AUTO RELOAD")
{
    // The text's width is rounded up so that a fraction of a pixel never cuts it: a text 70.3 wide
    // needs 74.3, so 75, and the toggle is 99 wide.
    return 24 + (int) std::ceil (quarn::glyphStringBounds (captionFont, text).getWidth() + 4.0f);
}

/** The header's items in their left-to-right order, each ending before the next begins. */
void expectHeaderInOrderWithoutOverlap (MarrowickEditor& editor)
{
    // Starts at the left margin, so the first visible item is held to it as well.
    int right = 16;

    // The casts give the list one element type; the members' own types differ, and the list could
    // not be deduced from them.
    for (juce::Component* item : { (juce::Component*) &editor.logo, (juce::Component*) &editor.browseButton,
                                   (juce::Component*) &editor.targetLabel, (juce::Component*) &editor.reloadButton,
                                   (juce::Component*) &editor.unloadButton, (juce::Component*) &editor.autoReloadButton,
                                   (juce::Component*) &editor.isolateButton, (juce::Component*) &editor.infoButton })
    {
        // A hidden item takes no room in the row, so its bounds must not push the limit for the
        // next one.
        if (! item->isVisible())
            continue;

        // Touching is allowed, overlapping is not. An item of no width passes too, which a narrow
        // window relies on.
        EXPECT_GE (item->getX(), right) << item->getComponentID();
        EXPECT_GE (item->getWidth(), 0) << item->getComponentID();
        right = item->getRight();
    }

    // At a width of 700 the row must end by 684. At 0 the right margin would give -16, so the
    // limit stays at 16, and the items can only pass with no width at all.
    EXPECT_LE (right, juce::jmax (16, editor.getWidth() - 16));
}

using EditorHeader = EditorWindow;

TEST_F (EditorHeader, WithoutATargetTheWindowIs700By328WithTheNoTargetPanel)
{
    auto& editor = openWindow();

    EXPECT_EQ (editor.getWidth(), 700);
    EXPECT_EQ (editor.getHeight(), 328);
    EXPECT_EQ (editor.browseButton.getBounds(), juce::Rectangle<int> (browseButtonX (editor), 12, 76, 24));
    // 667 + 17 is 684, which leaves the right margin of 16.
    EXPECT_EQ (editor.infoButton.getBounds(), juce::Rectangle<int> (667, 15, 17, 17));
    EXPECT_EQ (editor.logo.getY(), 15);
    EXPECT_EQ (editor.logo.getHeight(), 18);
    EXPECT_EQ (editor.captionArea.getX(), editor.logo.getRight() + 10);
    EXPECT_TRUE (editor.targetLabel.getText().isEmpty());
    EXPECT_FALSE (editor.reloadButton.isVisible());
    EXPECT_FALSE (editor.unloadButton.isVisible());
    // The toggle has its full width without a target too; only the reload and unload buttons are
    // hidden.
    EXPECT_EQ (editor.autoReloadButton.getWidth(), toggleWidth());
    EXPECT_TRUE (editor.emptyState.isVisible());
    // The header takes 48 and the panel 280, which make up the window's 328.
    EXPECT_EQ (editor.emptyState.getBounds(), juce::Rectangle<int> (0, 48, 700, 280));
    EXPECT_EQ (editor.emptyState.headline, "NO TARGET");
    EXPECT_FALSE (editor.aboutPanel.isVisible());
    // The hidden panel is laid out over the whole window already, so showing it needs no new
    // layout.
    EXPECT_EQ (editor.aboutPanel.getBounds(), editor.getLocalBounds());
    expectHeaderInOrderWithoutOverlap (editor);
}

TEST_F (EditorHeader, ChildrenComeInTheirOrderWithTheirIds)
{
    auto& editor = openWindow();
    juce::StringArray ids;

    for (auto* c : editor.getChildren())
        ids.add (c->getComponentID());

    // JUCE paints children in this order, so the last one is in front: the About panel has to stay
    // last to cover the others.
    EXPECT_EQ (ids, juce::StringArray ({ "logo", "browseButton", "targetLabel", "reloadButton", "unloadButton",
                                         "autoReloadButton", "isolateButton", "infoButton", "emptyState", "aboutPanel" }));
    EXPECT_EQ (editor.autoReloadButton.getTooltip(), "Reload the plugin automatically after each build");
    EXPECT_FALSE (editor.isResizable());
}

TEST_F (EditorHeader, TheCaptionNamesTheBuildInItsFont)
{
    auto& editor = openWindow();
    testkit::RecordingContext context;
    juce::Graphics g (context);
    // Paints the window alone, without its children, so the caption's glyphs are the only ones
    // expected; the labels' and buttons' texts do not get in.
    editor.paint (g);

    const auto glyphs = context.ofKind (testkit::RecordingContext::Kind::glyph);
    // Stops the test here, because front() on an empty list is undefined.
    ASSERT_FALSE (glyphs.empty());
    EXPECT_EQ (context.drawnGlyphs(), testkit::RecordingContext::glyphsOf (captionFont, caption));
    EXPECT_EQ (glyphs.front().colour, quarn::Palette::muted);
    EXPECT_FLOAT_EQ (glyphs.front().font.getHeight(), 11.0f);
}

TEST_F (EditorHeader, ARunningTargetShowsItsNameButtonsAndItsDetailsInTheTooltip)
{
    loadTarget (testkit::configWithParameters ({ "a", "b" }), "Reverb");
    const juce::Time loaded (processor->getWindowState().loadedAtMillis);
    auto& editor = openWindow();

    EXPECT_EQ (editor.targetLabel.getText(), "Reverb");
    EXPECT_TRUE (editor.reloadButton.isVisible());
    EXPECT_TRUE (editor.unloadButton.isVisible());
    // The hours have no leading zero, the minutes and seconds do, as in 9:05:07, in local time.
    EXPECT_EQ (editor.targetLabel.getTooltip(), processor->getWindowState().targetBundle.getFullPathName() + "\nLoaded at "
                                                 + juce::String::formatted ("%d:%02d:%02d", loaded.getHours(), loaded.getMinutes(), loaded.getSeconds()));
    // At 700 the row is short by what ISOLATE takes: the label squeezes, never below its text at
    // the least scale it is drawn at, and then the caption gives way.
    const auto nameWidth = measuredWidth (editor.targetLabel.getFont(), "Reverb");
    // For a name 61 wide the label may be at most 69, and at least 43 + 8 = 51, as 61 * 0.7 is
    // 42.7, rounded up.
    EXPECT_LE (editor.targetLabel.getWidth(), nameWidth + 8);
    EXPECT_GE (editor.targetLabel.getWidth(), (int) std::ceil ((float) nameWidth * 0.7f) + 8);
    // From here each place is taken from its neighbour's edge, as the squeezed label's width
    // depends on the font.
    EXPECT_EQ (editor.browseButton.getX(), editor.captionArea.getRight() + 20);
    EXPECT_EQ (editor.reloadButton.getX(), editor.targetLabel.getRight() + 8);
    EXPECT_EQ (editor.unloadButton.getX(), editor.reloadButton.getRight() + 4);
    EXPECT_EQ (editor.autoReloadButton.getX(), editor.unloadButton.getRight() + 8);
    EXPECT_EQ (editor.autoReloadButton.getWidth(), toggleWidth()) << "AUTO RELOAD keeps its room";
    EXPECT_EQ (editor.isolateButton.getX(), editor.autoReloadButton.getRight() + 8);
    EXPECT_EQ (editor.isolateButton.getWidth(), toggleWidth ("ISOLATE")) << "ISOLATE keeps its room";
    expectHeaderInOrderWithoutOverlap (editor);
}

TEST_F (EditorHeader, ALongNameSqueezesTheLabelButNeverTheToggle)
{
    loadTarget ({}, "A very long bundle name that will never fit into the header");
    auto& editor = openWindow();

    // A name gets at most 150, however long; an error text may take more.
    EXPECT_LE (editor.targetLabel.getWidth(), 150);
    EXPECT_GT (editor.targetLabel.getWidth(), 0);
    EXPECT_FLOAT_EQ (editor.targetLabel.getMinimumHorizontalScale(), 0.7f);
    EXPECT_EQ (editor.autoReloadButton.getWidth(), toggleWidth());
    EXPECT_TRUE (editor.targetLabel.getTooltip().contains (processor->getWindowState().targetBundle.getFullPathName()));
    expectHeaderInOrderWithoutOverlap (editor);
}

TEST_F (EditorHeader, TheTooltipCountsSlotsWhenSomeParametersFoundNone)
{
    juce::StringArray ids;

    // 200 parameters are more than the 128 slots, so 72 of them find none and the tooltip has to
    // give the count.
    for (int i = 0; i < 200; ++i)
        ids.add ("p" + juce::String (i));

    loadTarget (testkit::configWithParameters (ids));
    auto& editor = openWindow();

    EXPECT_TRUE (editor.targetLabel.getTooltip().endsWith ("\n128/200 parameters automatable"));
}

TEST_F (EditorHeader, AnErrorOverARunningTargetShowsInTheLabelThenGivesWay)
{
    loadTarget ({}, "Running");
    auto& editor = openWindow();

    // The window is read right after this without pumping, so it has to take up the new status
    // within the call.
    processor->setStatus ("Not a .vst3 bundle: notes.txt", true);
    EXPECT_EQ (editor.targetLabel.getText(), "Not a .vst3 bundle: notes.txt");
    EXPECT_TRUE (editor.targetLabel.getTooltip().startsWith ("Not a .vst3 bundle: notes.txt\n"));
    // Both buttons go while the error shows, which leaves their room to the label.
    EXPECT_FALSE (editor.reloadButton.isVisible());
    EXPECT_FALSE (editor.unloadButton.isVisible());
    EXPECT_GT (editor.targetLabel.getWidth(), 150) << "the label may grow past 150 for an error";
    EXPECT_LE (editor.targetLabel.getWidth(), measuredWidth (editor.targetLabel.getFont(), editor.targetLabel.getText()) + 8);
    expectHeaderInOrderWithoutOverlap (editor);

    // A second error two seconds in restarts the four seconds.
    testkit::pumpFor (2000);
    processor->setStatus ("Copy failed: Other.vst3", true);
    // This is 4.5 seconds after the first error but 2.5 after the second, so an error still
    // showing proves that the time was restarted.
    testkit::pumpFor (2500);
    EXPECT_TRUE (processor->getWindowState().statusIsError);

    ASSERT_TRUE (testkit::pumpUntil ([this] { return ! processor->getWindowState().statusIsError; }, 3000));
    // The status goes back to the plugin's own name, while the label shows the bundle's name.
    EXPECT_EQ (processor->getWindowState().statusText, isInstrumentBuild ? "Test Instrument" : "Test Effect");
    EXPECT_EQ (editor.targetLabel.getText(), "Running");
    EXPECT_TRUE (editor.reloadButton.isVisible());
}

TEST_F (EditorHeader, SwitchingAutoReloadOnLoadsABuildThatWaitsAndOffDoesNot)
{
    processor->setAutoReload (false);
    loadTarget ({});
    auto& editor = openWindow();
    EXPECT_FALSE (editor.autoReloadButton.getToggleState());

    bundles.back()->rewriteConfig ("<testtarget text=\"next\"/>");
    ASSERT_TRUE (testkit::watchHasCaughtUp (*processor));
    // Passes a time that lies the settling time ahead, so the build counts as settled without the
    // test waiting for it.
    processor->watchBuild (processor->getTargetHost().getBundleWatch().getClock().now() + quarn::hosting::BuildWatcher::settleMillis);
    ASSERT_TRUE (processor->getWindowState().newBuildAvailable);
    EXPECT_TRUE (editor.targetLabel.getTooltip().endsWith ("\nNew build available: press Reload"));
    // Kept only to compare addresses; the reload replaces the instance, so it must not be used
    // through this pointer afterwards.
    auto* waiting = processor->hostedInstance();

    editor.autoReloadButton.triggerClick();
    testkit::pumpUntil ([&] { return processor->hostedInstance() != waiting; }, 2000);

    EXPECT_TRUE (processor->getWindowState().autoReload);
    EXPECT_NE (processor->hostedInstance(), waiting);
    EXPECT_FALSE (processor->getWindowState().newBuildAvailable);

    auto* running = processor->hostedInstance();
    editor.autoReloadButton.triggerClick();
    // Gives a reload that should not happen the time to show itself.
    testkit::pumpFor (100);
    EXPECT_FALSE (processor->getWindowState().autoReload);
    EXPECT_EQ (processor->hostedInstance(), running);
}

TEST_F (EditorHeader, AutoReloadFollowsAHostRestoringAProjectWhileTheWindowIsOpen)
{
    auto& editor = openWindow();
    // The toggle has to start on, or the restored "0" would change nothing that the test could
    // see.
    ASSERT_TRUE (editor.autoReloadButton.getToggleState());
    auto& bundle = makeBundle ({}, "Synth");
    juce::XmlElement chunk ("Marrowick");
    chunk.setAttribute ("bundle", bundle.getBundle().getFullPathName());
    chunk.setAttribute ("auto", "0");
    juce::MemoryBlock block;
    // Packs the XML as JUCE's processors store it, so setStateInformation gets it as it would from
    // a host.
    juce::AudioProcessor::copyXmlToBinary (chunk, block);

    processor->setStateInformation (block.getData(), (int) block.getSize());
    testkit::pumpUntil ([&] { return processor->hostedInstance() != nullptr; });

    EXPECT_FALSE (editor.autoReloadButton.getToggleState());
    EXPECT_EQ (editor.targetLabel.getText(), "Synth");
}

TEST_F (EditorHeader, IsolateMovesTheTargetIntoAHelperAndBackAndSaysWhereItRuns)
{
    loadTarget ({}, "Synth");
    auto& editor = openWindow();
    EXPECT_FALSE (editor.isolateButton.getToggleState());
    EXPECT_TRUE (editor.isolateButton.getTooltip().contains ("helper process"));

    editor.isolateButton.triggerClick();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->getWindowState().helperPid > 0; }, 10000));
    // The processor knows the helper's id first; a few more turns of the message loop let the
    // window catch up.
    testkit::pumpFor (50);

    const auto pid = processor->getWindowState().helperPid;
    EXPECT_TRUE (editor.targetLabel.getTooltip().contains ("\nRuns in helper process " + juce::String (pid)));
    // The target here has no editor, so the panel stays up after the move and says so.
    EXPECT_TRUE (editor.emptyState.isVisible());
    EXPECT_EQ (editor.emptyState.headline, "NO EDITOR");

    editor.isolateButton.triggerClick();
    // Waits for both, since the move back is done only when the instance is there and the helper's
    // id is cleared.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return processor->hostedInstance() != nullptr && processor->getWindowState().helperPid == 0; }, 10000));
    testkit::pumpFor (50);
    EXPECT_FALSE (editor.targetLabel.getTooltip().contains ("helper process"));
}

TEST_F (EditorHeader, IsolateFollowsAHostRestoringAProjectWhileTheWindowIsOpen)
{
    auto& editor = openWindow();
    juce::XmlElement chunk ("Marrowick");
    // The state names no bundle, so the toggle has to follow the setting without a target.
    chunk.setAttribute ("isolate", "1");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (chunk, block);

    processor->setStateInformation (block.getData(), (int) block.getSize());
    testkit::pumpUntil ([&] { return editor.isolateButton.getToggleState(); }, 2000);
    EXPECT_TRUE (editor.isolateButton.getToggleState());
}

TEST_F (EditorHeader, ReloadAndUnloadButtonsCallTheProcessor)
{
    loadTarget ({});
    auto& editor = openWindow();
    auto* first = processor->hostedInstance();

    editor.reloadButton.triggerClick();
    testkit::pumpUntil ([&] { return processor->hostedInstance() != first; }, 2000);
    EXPECT_NE (processor->hostedInstance(), first);

    editor.unloadButton.triggerClick();
    testkit::pumpUntil ([&] { return processor->hostedInstance() == nullptr; }, 2000);
    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
    EXPECT_EQ (editor.emptyState.headline, "NO TARGET");
    EXPECT_FALSE (editor.reloadButton.isVisible());
}

TEST_F (EditorHeader, TheInfoButtonOpensTheAboutPanelInFront)
{
    auto& editor = openWindow (true);
    // Calls the handler directly, not through the message loop, so the panel can be checked at
    // once.
    editor.infoButton.onClick();

    EXPECT_TRUE (editor.aboutPanel.isVisible());
    EXPECT_EQ (editor.getChildren().getLast(), &editor.aboutPanel);
    EXPECT_EQ (editor.aboutPanel.info.name, isInstrumentBuild ? "MARROWICK INSTRUMENT" : "MARROWICK AUDIO");
    EXPECT_EQ (editor.aboutPanel.info.version, "0.1.4");
    EXPECT_EQ (editor.aboutPanel.info.dependencies, quarn::builtWithDependencies()) << "what the bundles were really built with";
}

TEST_F (EditorHeader, EveryItemShrinksToNothingInANarrowWindowWithoutOverlapping)
{
    loadTarget ({}, "Narrow");
    auto& editor = openWindow();

    for (const auto width : { 400, 200, 60, 0 })
    {
        SCOPED_TRACE (width);
        // setSize lays the window out before it returns, so the order can be checked without
        // pumping.
        editor.setSize (width, 328);
        expectHeaderInOrderWithoutOverlap (editor);
    }
}
} // namespace
