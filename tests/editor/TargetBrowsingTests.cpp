/*
 * Checks what choosing a target does, from the Browse button to the loaded bundle. The tests hand
 * a file straight to chooserFinished, as the dialog would, and then compare the processor's
 * status, the window's texts and the remembered settings. A bundle chosen this way loads in the
 * background, so they pump until isLoadUnderWay is false, whereas a plain file is refused within
 * the call. The last tests call browseForTarget itself, which may clear a failure first and then
 * keeps its dialog in the window's chooser.
 */
#include "EditorFixture.h"
#include "state/MarrowickSettings.h"

namespace
{
using quarn::isInstrumentBuild;
using testkit::EditorWindow;

// The plug-in's own name, which the status shows while a target runs without an error.
const juce::String targetName (isInstrumentBuild ? "Test Instrument" : "Test Effect");

using TargetBrowsing = EditorWindow;

TEST_F (TargetBrowsing, CancellingChangesNothingNotEvenTheRememberedFolder)
{
    auto& editor = openWindow();
    const auto status = processor->getWindowState().statusText;

    // An empty file is what the dialog reports when it is cancelled.
    editor.chooserFinished ({});

    EXPECT_EQ (processor->getWindowState().statusText, status);
    EXPECT_TRUE (quarn::hosting::MarrowickSettings::read ("browseFolder").isEmpty());
}

TEST_F (TargetBrowsing, ABundleIsLoadedRememberedAndItsFolderIsWhereTheNextDialogOpens)
{
    auto& editor = openWindow();
    auto& bundle = makeBundle ({}, "Picked");

    editor.chooserFinished (bundle.getBundle());
    // Must be asked before the loop runs: it shows that the call came back with the load still
    // going on, unlike processor->load, whose result can be read at once.
    EXPECT_TRUE (processor->isLoadUnderWay()) << "copied while the window's thread goes on";
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! processor->isLoadUnderWay(); }));

    ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), bundle.getBundle().getFullPathName());
    // The folder that holds the bundle is remembered, not the bundle, so the next dialog opens
    // beside it.
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("browseFolder"), folder.getFolder().getFullPathName());
    EXPECT_EQ (MarrowickEditor::browseStartFolder(), folder.getFolder());
    EXPECT_EQ (editor.targetLabel.getText(), "Picked");
}

TEST_F (TargetBrowsing, TheDialogOpensAtHomeWhenTheRememberedFolderIsGone)
{
    // Two values cannot be used, an absolute path that does not exist and a relative one, and both
    // lead to the home folder.
    quarn::hosting::MarrowickSettings::write ("browseFolder", folder.getChildFile ("Gone").getFullPathName());
    EXPECT_EQ (MarrowickEditor::browseStartFolder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    quarn::hosting::MarrowickSettings::write ("browseFolder", "relative/path");
    EXPECT_EQ (MarrowickEditor::browseStartFolder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

TEST_F (TargetBrowsing, ACapitalisedExtensionCountsAsABundle)
{
    auto& editor = openWindow();
    auto& bundle = makeBundle ({}, "Shouting");
    const auto capitalised = bundle.getBundle().getSiblingFile ("SHOUTING.VST3");
    ASSERT_TRUE (bundle.getBundle().moveFileTo (capitalised));
    // The binary inside is renamed along with its bundle, since a bundle's library carries the
    // bundle's name and file names on Linux are case-sensitive.
    capitalised.getChildFile ("Contents/x86_64-linux/Shouting.so").moveFileTo (capitalised.getChildFile ("Contents/x86_64-linux/SHOUTING.so"));

    editor.chooserFinished (capitalised);
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! processor->isLoadUnderWay(); }));

    EXPECT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
}

TEST_F (TargetBrowsing, ChoosingTheRunningTargetOnlyClearsAnErrorOnShow)
{
    loadTarget ({}, "Running");
    auto& editor = openWindow();
    // Kept to compare addresses: a reload would replace the instance, so the same pointer
    // afterwards shows that the running one was left alone.
    auto* running = processor->hostedInstance();
    processor->setStatus ("Copy failed: Other.vst3", true);

    editor.chooserFinished (processor->getWindowState().targetBundle);

    EXPECT_EQ (processor->hostedInstance(), running) << "choosing it again does not reload it";
    EXPECT_EQ (processor->getWindowState().statusText, targetName);
    EXPECT_FALSE (processor->getWindowState().statusIsError);
}

TEST_F (TargetBrowsing, APlainFileWithNothingLoadedEmptiesTheTargetAndShowsTheFailure)
{
    auto& editor = openWindow();
    // Gives slot 2 a binding with no target loaded, so the test can see that the failed choice
    // clears it.
    testkit::rememberSlotTarget (*processor, 2, "left over");
    const auto notes = folder.getChildFile ("notes.txt");
    notes.replaceWithText ("not a plug-in");

    editor.chooserFinished (notes);

    EXPECT_EQ (processor->getWindowState().statusText, "Not a .vst3 bundle: notes.txt");
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().targetBundle, juce::File());
    // The list keeps its 128 entries: clearing empties the ids in place and does not shorten it.
    EXPECT_EQ (processor->getSlotTargetIds().size(), 128);
    EXPECT_TRUE (processor->getSlotTargetIds()[2].isEmpty());
    EXPECT_EQ (editor.emptyState.headline, "LOAD FAILED");
    EXPECT_EQ (editor.emptyState.detail, "Not a .vst3 bundle: notes.txt");
    EXPECT_TRUE (editor.targetLabel.getText().isEmpty());
    // The folder is stored even though the choice failed, so the next dialog opens where the user
    // last looked.
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("browseFolder"), folder.getFolder().getFullPathName()) << "remembered for any result";
}

TEST_F (TargetBrowsing, APlainFileWhileATargetRunsOnlyShowsTheMessage)
{
    loadTarget ({}, "Running");
    auto& editor = openWindow();
    const auto notes = folder.getChildFile ("notes.txt");
    notes.replaceWithText ("not a plug-in");

    editor.chooserFinished (notes);

    // With a target running, the refused file replaces neither the instance nor the bundle. The
    // message takes the place of the name in the label.
    EXPECT_NE (processor->hostedInstance(), nullptr);
    EXPECT_EQ (processor->getWindowState().targetBundle.getFileName(), "Running.vst3");
    EXPECT_EQ (editor.targetLabel.getText(), "Not a .vst3 bundle: notes.txt");
}

TEST_F (TargetBrowsing, AFailedRestoredTargetIsRetriedWithItsWaitingStateAndBindings)
{
    // A project restored a target whose bundle was missing: its state and slots wait.
    auto& bundle = makeBundle (testkit::configWithParameters ({ "a", "b" }, "text=\"saved\""), "Restored");
    juce::MemoryBlock savedState;

    {
        // A second processor, gone at the end of this block, supplies a real saved state without
        // loading anything into the processor under test. It is also out of the way before the
        // bundle is moved.
        MarrowickProcessor donor;
        ASSERT_TRUE (donor.load (bundle.getBundle(), nullptr, false));
        donor.hostedInstance()->getStateInformation (savedState);
    }

    // The bundle is moved, not deleted, so the restore finds its path empty and the same build can
    // come back to that path later.
    const auto aside = bundle.getBundle().getSiblingFile ("aside");
    ASSERT_TRUE (bundle.getBundle().moveFileTo (aside));

    testkit::restoreProject (*processor, bundle.getBundle(), savedState);
    ASSERT_EQ (processor->getWindowState().statusText, "Bundle not found: Restored.vst3");
    auto& editor = openWindow();

    // BROWSE keeps such a failure: the target can still be retried with its state.
    editor.browseForTarget();
    EXPECT_TRUE (processor->getWindowState().statusIsError);
    EXPECT_EQ (processor->getWindowState().targetBundle, bundle.getBundle());

    ASSERT_TRUE (aside.moveFileTo (bundle.getBundle()));
    editor.chooserFinished (bundle.getBundle());
    ASSERT_TRUE (testkit::pumpUntil ([&] { return ! processor->isLoadUnderWay(); }));

    ASSERT_NE (processor->hostedInstance(), nullptr) << processor->getWindowState().statusText;
    // The waiting state is used up by the load that succeeds, so a later load cannot apply it
    // again.
    EXPECT_TRUE (processor->getTargetHost().getWaitingState().isEmpty());
    EXPECT_EQ (quarn::hosting::MarrowickSettings::read ("target"), bundle.getBundle().getFullPathName());
    juce::MemoryBlock state;
    processor->hostedInstance()->getStateInformation (state);
    EXPECT_EQ (testkit::targetStateInHostState (state)->getStringAttribute ("text"), "saved");
}

TEST_F (TargetBrowsing, BrowseClearsAFailedNewTargetBeforeTheDialogOpens)
{
    // Stored as the remembered target first, so the empty setting at the end shows that browsing
    // cleared it. Here the failure came from a plain load, with no project state given, and so it
    // is dropped where the restored target above was kept.
    quarn::hosting::MarrowickSettings::rememberTarget (folder.getChildFile ("Broken.vst3"));
    processor->load (folder.getChildFile ("Broken.vst3"), nullptr, false);
    auto& editor = openWindow (true);

    editor.browseForTarget();

    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
    EXPECT_FALSE (processor->getWindowState().statusIsError);
    EXPECT_TRUE (quarn::hosting::MarrowickSettings::read ("target").isEmpty());
    EXPECT_EQ (editor.emptyState.headline, "NO TARGET");
    ASSERT_NE (editor.chooser, nullptr);
}

TEST_F (TargetBrowsing, BrowsingTwiceReplacesTheDialogAndClosingTheWindowDropsIt)
{
    auto& editor = openWindow (true);

    editor.browseForTarget();
    // Used for its address alone. The second call replaces the dialog, so this pointer must not be
    // followed afterwards.
    auto* first = editor.chooser.get();
    editor.browseForTarget();

    EXPECT_NE (editor.chooser.get(), first);
    // Lets the dialog get under way before the window closes. The second wait gives a late
    // callback time to arrive, and the unchanged status shows that none did.
    testkit::pumpFor (100);
    closeWindow(); // the open dialog goes with the window and never calls back
    testkit::pumpFor (100);
    EXPECT_EQ (processor->getWindowState().statusText, "No target: press Browse");
}
} // namespace
