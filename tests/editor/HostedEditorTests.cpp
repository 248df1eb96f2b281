#include "EditorFixture.h"
#include "support/XErrorReport.h"
#include "support/XWindows.h"

#include <iostream>

namespace
{
using quarn::isInstrumentBuild;
using testkit::EditorWindow;

// Builds the test plug-in's config: "500x300" gives <testtarget editorSize="500x300" />, with the
// extra attributes placed before the end of the tag.
juce::String editorConfig (const juce::String& size, const juce::String& extra = {})
{
    return "<testtarget editorSize=\"" + size + "\" " + extra + "/>";
}

/** Checks, whenever the processor is about to change its instance, that the window let go of
    the target's editor first. The processor calls its observers newest first, so this must be
    added before the window is opened to hear the news after it. */
struct EditorGoneBeforeInstance : MarrowickProcessor::Listener
{
    // Keeps a reference to the fixture's pointer, not to the window, so it can be made while the
    // pointer is still null and follows each window opened or closed later. The processor must
    // outlive it, as the destructor unregisters from it.
    EditorGoneBeforeInstance (MarrowickProcessor& p, const std::unique_ptr<MarrowickEditor>& w) : processor (p), window (w)
    {
        processor.addObserver (this);
    }

    ~EditorGoneBeforeInstance() override { processor.removeObserver (this); }

    void hostedPluginAboutToChange() override
    {
        ++checks;

        // Two signs are looked at separately, the window's component and the instance's own active
        // editor, so a single notice can add two failures.
        if (window != nullptr && window->hostedEditor != nullptr)
            ++failures;

        if (processor.hostedInstance() != nullptr && processor.hostedInstance()->getActiveEditor() != nullptr)
            ++failures;
    }

    MarrowickProcessor& processor;
    const std::unique_ptr<MarrowickEditor>& window;
    int checks = 0, failures = 0;
};

/** The windows of the target's editor, where they sit in our window as the X server has them
    once every request of ours is in: every mapped window below ours of the editor's size (the
    target's own, and ours that hold it, each at the editor's place when all is well). */
std::vector<testkit::WindowPlace> targetWindowPlaces (const MarrowickEditor& window)
{
    testkit::waitForOurXRequests();
    const auto editor = window.hostedEditor->getBounds();
    auto places = testkit::placesMappedBelow ((unsigned long) window.getPeer()->getNativeHandle());
    places.erase (std::remove_if (places.begin(), places.end(), [&] (const testkit::WindowPlace& place)
    {
        return place.width != editor.getWidth() || place.height != editor.getHeight();
    }), places.end());
    return places;
}

/** How many of `places` are not at the editor's place in our window (the scale is 1 here). */
int misplaced (const std::vector<testkit::WindowPlace>& places, juce::Rectangle<int> editor)
{
    return (int) std::count_if (places.begin(), places.end(), [&] (const testkit::WindowPlace& place)
    {
        return place.x != editor.getX() || place.y != editor.getY();
    });
}

/** Every test runs with the target in our process and in a helper process: its editor shows
    the same either way. */
class HostedEditor : public EditorWindow, public ::testing::WithParamInterface<bool>
{
public:
    void SetUp() override
    {
        EditorWindow::SetUp();
        processor->setIsolated (GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P (Target, HostedEditor, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& param) { return param.param ? "Isolated" : "InProcess"; });

TEST_P (HostedEditor, TheWindowFollowsTheTargetEditorsSize)
{
    struct Case
    {
        const char* size;
        juce::Rectangle<int> window, editor;
    };

    const Case cases[] = {
        { "500x300", { 0, 0, 700, 348 }, { 100, 48, 500, 300 } },
        { "900x600", { 0, 0, 900, 648 }, { 0, 48, 900, 600 } },
        { "700x280", { 0, 0, 700, 328 }, { 0, 48, 700, 280 } },
        // Shorter than the content area without an editor: the window keeps the height the
        // About panel needs, and the editor stays at the top of the content area.
        { "500x100", { 0, 0, 700, 328 }, { 100, 48, 500, 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        loadTarget (editorConfig (c.size));
        auto& editor = openWindow();

        ASSERT_NE (editor.hostedEditor, nullptr);
        EXPECT_EQ (editor.getLocalBounds(), c.window);
        EXPECT_EQ (editor.hostedEditor->getBounds(), c.editor);
        EXPECT_EQ (editor.hostedEditor->getComponentID(), "hostedEditor");
        EXPECT_TRUE (editor.hostedEditor->isVisible());
        EXPECT_FALSE (editor.emptyState.isVisible());
        EXPECT_EQ (editor.getChildren().getLast(), &editor.aboutPanel) << "the About panel stays in front";
        closeWindow();
    }
}

TEST_P (HostedEditor, AnEditorThatResizesItselfTakesTheWindowWithIt)
{
    // Every size the window takes, with where the target's editor sits in it, so that a busy
    // machine cannot make the test miss the short while the large size lasts.
    struct SizeRecorder : juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component& window, bool, bool wasResized) override
        {
            if (wasResized)
                record (window);
        }

        void record (juce::Component& window)
        {
            if (auto* hosted = static_cast<MarrowickEditor&> (window).hostedEditor.get())
                seen.add ({ window.getLocalBounds(), hosted->getBounds() });
        }

        juce::Array<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> seen;
    } recorder;

    loadTarget (editorConfig ("500x300", "resizeTo=\"1000x700\" resizeAfterMs=\"300\" resizeBackAfterMs=\"2000\""));
    auto& editor = openWindow (true);
    editor.addComponentListener (&recorder);
    // The size it opened at counts too: the framework's timers can fire early after their
    // thread waited for a busy message thread, so the target may already have grown while
    // its editor was being made.
    recorder.record (editor);

    // The target's editor resizes itself from its own message thread, and back again.
    const auto large = std::make_pair (juce::Rectangle<int> (0, 0, 1000, 748), juce::Rectangle<int> (0, 48, 1000, 700));
    const auto small = std::make_pair (juce::Rectangle<int> (0, 0, 700, 348), juce::Rectangle<int> (100, 48, 500, 300));
    const auto grewThenShrank = [&] { return recorder.seen.contains (large) && recorder.seen.getLast() == small; };

    EXPECT_TRUE (testkit::pumpUntil (grewThenShrank, 10000)) << editor.getWidth() << " x " << editor.getHeight();
    EXPECT_EQ (editor.getLocalBounds(), small.first);
    EXPECT_EQ (editor.hostedEditor->getBounds(), small.second) << "re-centred";
    editor.removeComponentListener (&recorder);
}

TEST_P (HostedEditor, TheTargetsWindowShowsWhereItsEditorIsAfterEachReloadAndResize)
{
    struct Step
    {
        const char* what;
        const char* build; // the new build's attributes, or none: the window opens
        juce::Rectangle<int> editor;
    };

    const Step steps[] = {
        { "opened", nullptr, { 100, 48, 500, 300 } },
        { "a build of the same size", "editorSize=\"500x300\"", { 100, 48, 500, 300 } },
        { "a larger build", "editorSize=\"640x480\"", { 30, 48, 640, 480 } },
        { "a smaller build", "editorSize=\"500x300\"", { 100, 48, 500, 300 } },
        { "a build that resizes itself", "editorSize=\"500x300\" resizeTo=\"600x400\" resizeAfterMs=\"300\"", { 50, 48, 600, 400 } },
        { "a build that resizes itself past the least width",
          "editorSize=\"500x300\" resizeTo=\"900x500\" resizeAfterMs=\"300\"", { 0, 48, 900, 500 } },
    };

    loadTarget (editorConfig ("500x300"));
    auto& bundle = *bundles.back();

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        if (step.build == nullptr)
        {
            openWindow (true); // in a frame of the window manager's, with a title bar
        }
        else
        {
            bundle.rewriteConfig ("<testtarget " + juce::String (step.build) + "/>");
            processor->reload();
        }

        // One turn of the message loop at a time: the window is read as the turn that put the
        // editor in its place left it, before anything later could move the target's window.
        const auto editorThere = [&] { return window->hostedEditor != nullptr && window->hostedEditor->getBounds() == step.editor; };
        testkit::longestTurnWithin (20000, editorThere);
        ASSERT_TRUE (editorThere());
        const auto atOnce = targetWindowPlaces (*window);
        ASSERT_FALSE (atOnce.empty()) << "no window of the editor's size";
        EXPECT_EQ (misplaced (atOnce, step.editor), 0) << "the first at " << atOnce.front().x << ", " << atOnce.front().y;

        // The target's own window may come a moment later: in our process inside the window
        // that holds it, in a helper inside the window we give the helper, inside that.
        const auto windowsWhenAllThere = GetParam() ? 3u : 2u;
        testkit::pumpUntil ([&]
        {
            const auto places = targetWindowPlaces (*window);
            return places.size() >= windowsWhenAllThere && misplaced (places, step.editor) == 0;
        }, 10000);
        const auto later = targetWindowPlaces (*window);
        ASSERT_GE (later.size(), windowsWhenAllThere);
        EXPECT_EQ (misplaced (later, step.editor), 0) << "the first at " << later.front().x << ", " << later.front().y;
    }
}

TEST_P (HostedEditor, AClickInTheTargetsEditorGivesItTheKeys)
{
    loadTarget ("<testtarget editorSize=\"500x300\" levelOnKey=\"0.9\">"
                "<parameter id=\"level\" name=\"Level\" default=\"0.25\"/></testtarget>");
    auto& editor = openWindow (true);
    ASSERT_NE (editor.hostedEditor, nullptr);
    auto& level = *processor->hostedInstance()->getParameters()[0];
    const auto typedIntoTheTarget = [&] { return std::abs (level.getValue() - 0.9f) < 1.0e-6f; };

    // Another test's window may come up over ours in the moment between raising and clicking:
    // a miss is tried again, a focus that never reaches the target fails every try.
    for (int attempt = 0; attempt < 5 && ! typedIntoTheTarget(); ++attempt)
    {
        testkit::pumpFor (1000); // the target's window mapped and shown, also on a busy machine
        const auto centre = editor.hostedEditor->getScreenBounds().getCentre();
        testkit::raiseClickAndType ((unsigned long) editor.getPeer()->getNativeHandle(), centre.x, centre.y);
        testkit::pumpUntil (typedIntoTheTarget, 3000);
    }

    EXPECT_TRUE (typedIntoTheTarget()) << "the key went elsewhere: " << level.getValue();
}

TEST_P (HostedEditor, TheAboutPanelHidesTheTargetEditorUntilItCloses)
{
    loadTarget (editorConfig ("500x300", "resizeTo=\"600x400\" resizeAfterMs=\"300\""));
    auto& editor = openWindow (true);
    const auto ourWindow = (unsigned long) editor.getPeer()->getNativeHandle();
    // Its native window, which shows above all our window paints, is what a user sees.
    const auto targetWindowShows = [&] { return testkit::windowsShownBelow (ourWindow) > 0; };
    ASSERT_TRUE (testkit::pumpUntil (targetWindowShows, 5000));

    editor.infoButton.onClick();
    EXPECT_FALSE (editor.hostedEditor->isVisible());
    EXPECT_TRUE (testkit::pumpUntil ([&] { return ! targetWindowShows(); }, 5000)) << "it would cover the About panel";

    // It resizes itself while the panel covers it; the window follows all the same.
    ASSERT_TRUE (testkit::pumpUntil ([&] { return editor.getHeight() == 448; }, 5000));
    EXPECT_FALSE (editor.hostedEditor->isVisible());
    EXPECT_FALSE (targetWindowShows());
    EXPECT_EQ (editor.aboutPanel.getBounds(), editor.getLocalBounds());

    editor.aboutPanel.setVisible (false);
    EXPECT_TRUE (editor.hostedEditor->isVisible());
    EXPECT_EQ (editor.hostedEditor->getBounds(), juce::Rectangle<int> (50, 48, 600, 400));
    EXPECT_EQ (editor.getChildren().getLast(), &editor.aboutPanel) << "the About panel stays in front";
    EXPECT_TRUE (testkit::pumpUntil (targetWindowShows, 5000));
}

TEST_P (HostedEditor, ATargetWithoutAnEditorShowsTheNoEditorPanel)
{
    loadTarget ({});
    auto& editor = openWindow();

    EXPECT_EQ (editor.hostedEditor, nullptr);
    EXPECT_EQ (editor.getLocalBounds(), juce::Rectangle<int> (0, 0, 700, 328));
    EXPECT_TRUE (editor.emptyState.isVisible());
    EXPECT_EQ (editor.emptyState.headline, "NO EDITOR");
    EXPECT_EQ (editor.emptyState.detail, (isInstrumentBuild ? "Test Instrument" : "Test Effect") + juce::String (" has no editor"));
    EXPECT_EQ (editor.emptyState.hint, "Click to choose a .vst3");
    EXPECT_EQ (editor.emptyState.mode, EmptyState::Mode::choose);
}

TEST_P (HostedEditor, ReloadUnloadAndFailureReplaceOrDropTheEditorBeforeItsInstance)
{
    loadTarget (editorConfig ("500x300"));
    const EditorGoneBeforeInstance check (*processor, window);
    openWindow (true);
    auto& bundle = *bundles.back();

    bundle.rewriteConfig (editorConfig ("640x480"));
    processor->reload();
    EXPECT_EQ (window->hostedEditor, nullptr) << "the new editor waits for the next turn of the message loop";
    ASSERT_TRUE (testkit::pumpUntil ([&] { return window->hostedEditor != nullptr; }));
    waitForTheHelpersEditor(); // a load in one go cannot wait for an editor made in a helper
    EXPECT_EQ (window->getLocalBounds(), juce::Rectangle<int> (0, 0, 700, 528)) << "the new build's size";

    bundle.rewriteConfig (isInstrumentBuild ? "<testtarget mainOutput=\"0\" mainInput=\"2\"/>"
                                            : "<testtarget mainInput=\"1\" mainOutput=\"1\"/>");
    processor->reload();
    EXPECT_EQ (window->hostedEditor, nullptr);
    EXPECT_EQ (window->emptyState.headline, "LOAD FAILED");
    EXPECT_EQ (window->getLocalBounds(), juce::Rectangle<int> (0, 0, 700, 328));

    bundle.rewriteConfig (editorConfig ("500x300"));
    processor->reload();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return window->hostedEditor != nullptr; }));

    processor->unload();
    EXPECT_EQ (window->hostedEditor, nullptr);
    EXPECT_EQ (window->getLocalBounds(), juce::Rectangle<int> (0, 0, 700, 328));
    EXPECT_EQ (window->emptyState.headline, "NO TARGET");

    EXPECT_EQ (check.checks, 4);
    EXPECT_EQ (check.failures, 0);
}

TEST_P (HostedEditor, AReloadInTurnsKeepsTheOldEditorUntilTheNewOneIsMadeAtItsSize)
{
    loadTarget (editorConfig ("500x300"));
    const EditorGoneBeforeInstance check (*processor, window);
    auto& editor = openWindow (true);
    auto& bundle = *bundles.back();

    bundle.rewriteConfig (editorConfig ("640x480"));
    processor->reloadInBackground();
    ASSERT_TRUE (testkit::pumpUntil ([&] { return check.checks == 1 && editor.hostedEditor != nullptr; }));

    // At once, not after a provisional size: the load made the editor before it swapped.
    EXPECT_EQ (editor.getLocalBounds(), juce::Rectangle<int> (0, 0, 700, 528));
    EXPECT_EQ (editor.hostedEditor->getBounds(), juce::Rectangle<int> (30, 48, 640, 480));
    EXPECT_EQ (check.failures, 0);
}

TEST_P (HostedEditor, AWindowClosedDuringAReloadLeavesNothingBehind)
{
    loadTarget (editorConfig ("500x300"));
    openWindow (true);

    // The host closes the window from inside the reload's notice, as a user might at that
    // moment.
    struct CloseOnNotice : MarrowickProcessor::Listener
    {
        explicit CloseOnNotice (EditorWindow& t) : test (t) {}
        void hostedPluginAboutToChange() override { test.closeWindow(); }
        EditorWindow& test;
    } closer (*this);

    processor->addObserver (&closer);
    processor->reload();
    processor->removeObserver (&closer);

    EXPECT_EQ (window, nullptr);
    ASSERT_NE (processor->hostedInstance(), nullptr);
    EXPECT_EQ (processor->hostedInstance()->getActiveEditor(), nullptr);

    auto& reopened = openWindow (true);
    EXPECT_NE (reopened.hostedEditor, nullptr) << "a new window makes a new target editor";
}

TEST_P (HostedEditor, OpeningAndClosingTheWindowWhileTheTargetReloadsLeavesNoEditorBehind)
{
    loadTarget (editorConfig ("500x300"));
    auto& bundle = *bundles.back();

    for (int round = 0; round < 6; ++round)
    {
        openWindow (round % 2 == 0);
        bundle.rewriteConfig (editorConfig (round % 2 == 0 ? "640x480" : "500x300"));
        processor->reload();
        ASSERT_TRUE (testkit::pumpUntil ([&] { return window->hostedEditor != nullptr; })) << "round " << round;
        closeWindow();
        EXPECT_EQ (processor->hostedInstance()->getActiveEditor(), nullptr) << "round " << round;
    }
}

TEST_P (HostedEditor, TheProcessorGoesAfterItsWindowWithTheTargetEditorOpen)
{
    loadTarget (editorConfig ("500x300"));
    openWindow (true);
    ASSERT_NE (window->hostedEditor, nullptr);

    // The host's order: the window, then the processor, with the target running. A target in a
    // helper runs from its copy until the helper has closed it.
    closeWindow();
    processor.reset();
    EXPECT_TRUE (testkit::pumpUntil ([] { return testkit::privateCopyNames().isEmpty(); }));
}
} // namespace

namespace
{
class IsolatedTargetEditor : public EditorWindow
{
public:
    void SetUp() override
    {
        EditorWindow::SetUp();
        processor->setIsolated (true);
        processor->prepareToPlay (48000.0, 64);
    }

    /** Every X window of the open window's: ours, and the helper's inside them. */
    std::vector<testkit::SeenWindow> windowsOfTheWindow() const
    {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return peer != nullptr ? testkit::windowsAtAndBelow ((unsigned long) peer->getNativeHandle()) : std::vector<testkit::SeenWindow>();
    }

    /** Closes the window, and waits for all of `windows` to go: how many stayed. */
    int closeAndCountWhatStays (const std::vector<testkit::SeenWindow>& windows)
    {
        closeWindow();
        testkit::pumpUntil ([&] { return testkit::windowsStillThere (windows) == 0; }, 5000);
        return testkit::windowsStillThere (windows);
    }
};

TEST_F (IsolatedTargetEditor, ACrashShowsThePanelAtOnceAndLeavesNoWindowBehind)
{
    loadTarget (editorConfig ("500x300", "failIn=\"block\" failAfterBlocks=\"20\""), "Crashy");
    auto& editor = openWindow (true);
    ASSERT_NE (editor.hostedEditor, nullptr);
    EXPECT_EQ (editor.hostedEditor->getBounds(), juce::Rectangle<int> (100, 48, 500, 300));
    testkit::pumpFor (300);
    const auto windows = windowsOfTheWindow();
    EXPECT_GE (windows.size(), 4u) << "ours, with the X window we give the helper, and the helper's inside it";

    for (int block = 0; block < 2000 && ! processor->getWindowState().statusIsError; ++block)
    {
        runBlock();
        testkit::pumpFor (1);
    }

    EXPECT_EQ (processor->getWindowState().statusText, "Target crashed: Crashy.vst3");
    EXPECT_EQ (editor.hostedEditor, nullptr) << "dropped as the status changed";
    EXPECT_TRUE (editor.emptyState.isVisible());
    EXPECT_EQ (editor.emptyState.headline, "LOAD FAILED");
    EXPECT_EQ (closeAndCountWhatStays (windows), 0);
}

TEST_F (IsolatedTargetEditor, ACrashsReportShowsItsFramesWholeAndCopiesWhole)
{
    loadTarget (editorConfig ("500x300", "failIn=\"block\" failAfterBlocks=\"20\""), "Crashy");
    auto& editor = openWindow (true);
    const auto described = [&] { return processor->getWindowState().failureReason.contains ("\n"); };

    for (int block = 0; block < 2000 && ! described(); ++block)
    {
        runBlock();
        testkit::pumpFor (1);
    }

    ASSERT_TRUE (testkit::pumpUntil (described, 10000)) << "the frames were never looked up";
    const auto state = processor->getWindowState();
    const auto reasonLines = juce::StringArray::fromLines (state.failureReason);
    ASSERT_GE (reasonLines.size(), 3) << state.failureReason;

    // The signal as before; the address and every frame whole, one a line, in the report box.
    auto& panel = editor.emptyState;
    EXPECT_EQ (panel.reasonLines(), juce::StringArray (reasonLines[0]));
    ASSERT_TRUE (panel.reportBox.isShowing());
    EXPECT_EQ (panel.reportBox.getLines(), juce::StringArray (reasonLines.begin() + 1, reasonLines.size() - 1));
    EXPECT_TRUE (panel.reportBox.getLines().joinIntoString ("\n").contains ("TestTargetProcessor.cpp:")) << "a frame of the target's, with its line";

    // The whole report, as the button copies it.
    juce::SystemClipboard::copyTextToClipboard ("something else");
    ASSERT_TRUE (panel.copyButton.isShowing());
    panel.copyButton.triggerClick();
    EXPECT_TRUE (testkit::pumpUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == state.statusText + "\n" + state.failureReason; }, 5000))
        << juce::SystemClipboard::getTextFromClipboard();
}

// The rounds come from MARROWICK_EDITOR_CYCLES (default 20, so that the suite stays quick; 200
// for the full measure).
TEST_F (IsolatedTargetEditor, OpeningClosingAndReloadingLeaveNoWindowBehind)
{
    loadTarget (editorConfig ("500x300"));
    auto& bundle = *bundles.back();
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("MARROWICK_EDITOR_CYCLES", {}).getIntValue();
    const auto rounds = fromEnvironment > 0 ? fromEnvironment : 20;
    const auto errorsBefore = testkit::XErrorReport::errorsSeen();
    int stayed = 0, elsewhereAtOnce = 0, elsewhereLater = 0;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        openWindow (true);
        ASSERT_TRUE (testkit::pumpUntil ([&] { return window->hostedEditor != nullptr; }, 20000));
        auto windows = windowsOfTheWindow();

        if (round % 2 == 1)
        {
            bundle.rewriteConfig (editorConfig (round % 4 == 1 ? "640x480" : "500x300"));
            processor->reload();
        }

        // One turn at a time, so that the editor's windows are read as the turn that placed the
        // editor left them; then ours that hold it and the helper's, once all are shown.
        testkit::longestTurnWithin (20000, [&] { return window->hostedEditor != nullptr; });
        ASSERT_NE (window->hostedEditor, nullptr);
        const auto atOnce = targetWindowPlaces (*window);
        const auto rightAtOnce = ! atOnce.empty() && misplaced (atOnce, window->hostedEditor->getBounds()) == 0;
        const auto allInPlace = [&]
        {
            const auto places = targetWindowPlaces (*window);
            return places.size() >= 3 && misplaced (places, window->hostedEditor->getBounds()) == 0;
        };
        const auto rightOnceAllAreThere = testkit::pumpUntil (allInPlace, 10000);
        elsewhereAtOnce += rightAtOnce ? 0 : 1;
        elsewhereLater += rightOnceAllAreThere ? 0 : 1;

        testkit::pumpFor (50);
        const auto now = windowsOfTheWindow();
        windows.insert (windows.end(), now.begin(), now.end());
        stayed += closeAndCountWhatStays (windows);
    }

    std::cout << "[ figures  ] " << rounds << " rounds of opening, reloading (every other round) and closing: "
              << stayed << " windows stayed, " << elsewhereAtOnce << " rounds with the editor's windows elsewhere at once and "
              << elsewhereLater << " once all were there, " << testkit::XErrorReport::errorsSeen() - errorsBefore << " X errors" << std::endl;
    EXPECT_EQ (stayed, 0);
    EXPECT_EQ (elsewhereAtOnce, 0);
    EXPECT_EQ (elsewhereLater, 0);
}

TEST_F (IsolatedTargetEditor, SwitchingIsolateWithTheWindowOpenLeavesNoWindowBehind)
{
    loadTarget (editorConfig ("500x300"));
    auto& editor = openWindow (true);
    auto windows = windowsOfTheWindow();

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto isolate = round % 2 == 1;
        processor->setIsolated (isolate);
        ASSERT_TRUE (testkit::pumpUntil ([&]
        {
            return editor.hostedEditor != nullptr && (processor->getTargetHost().getHelperPid() != 0) == isolate;
        }, 20000));

        testkit::pumpFor (50);
        const auto now = windowsOfTheWindow();
        windows.insert (windows.end(), now.begin(), now.end());
    }

    EXPECT_EQ (closeAndCountWhatStays (windows), 0);
}
} // namespace
