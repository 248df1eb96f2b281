// Renders this build's plug-in window in each state a user meets, with real test plug-ins, to
// PNG files, so that a reviewer can look at the whole window. A window that shows or showed a
// target's own editor is read off the X screen, since a component snapshot leaves out the
// plug-in's native window; nothing else may cover it meanwhile.
// Usage: marrowick_<build>_editor_gallery [output folder]

#include "ScreenGrab.h"
#include "state/MarrowickSettings.h"
#include "bundles/Fingerprint.h"
#include "editor/MarrowickEditor.h"
#include "hosting/LoadRecord.h"
#include "support/MessagePump.h"
#include "support/TestBundle.h"
#include "support/WatchedBuilds.h"
#include "support/XErrorReport.h"

#include <iostream>

namespace
{
using quarn::isInstrumentBuild;
using testkit::BuiltTarget;

const juce::String buildName (isInstrumentBuild ? "instrument" : "audio");

class EditorGallery
{
public:
    explicit EditorGallery (const juce::File& folderToUse) : folder (folderToUse)
    {
        folder.createDirectory();
    }

    /** A running processor whose state `arrange` sets up, shown in its window. */
    void render (const juce::String& state, const std::function<void (MarrowickProcessor&, EditorGallery&)>& arrange,
                 const std::function<void (MarrowickEditor&)>& afterOpening = {})
    {
        MarrowickProcessor processor;
        testkit::pumpFor (20); // the deferred start: nothing to restore
        processor.setAccentHue (0.58f);
        processor.prepareToPlay (48000.0, 256);
        arrange (processor, *this);

        std::unique_ptr<MarrowickEditor> editor (dynamic_cast<MarrowickEditor*> (processor.createEditor()));
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // A window that showed a target's editor is read off the screen even once it no longer
        // does, so that its picture would show a window the target left behind.
        const auto openedWithTargetEditor = editor->hostedEditor != nullptr;

        if (afterOpening)
            afterOpening (*editor);

        if (showLabelTooltip)
            tooltip = editor->targetLabel.getTooltip();

        testkit::pumpFor (600); // the target's editor opens and paints in its own window
        const auto showsTargetEditor = editor->hostedEditor != nullptr && editor->hostedEditor->isVisible();
        auto image = showsTargetEditor || openedWithTargetEditor
                         ? testkit::grabWindow ((unsigned long) editor->getPeer()->getNativeHandle())
                         : editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

        if (tooltip.isNotEmpty())
            drawTooltip (*editor, image);

        write (state, image);
        editor.reset();
        processor.releaseResources();
        tooltip.clear();
        showLabelTooltip = false;
    }

    /** A copy of this build's test plug-in with `config`, named `name`. */
    juce::File bundle (const juce::String& config, const juce::String& name)
    {
        bundles.push_back (std::make_unique<testkit::TestBundle> (isInstrumentBuild ? BuiltTarget::instrument : BuiltTarget::effect,
                                                                  bundleFolder.getFolder(), config, name));
        return bundles.back()->getBundle();
    }

    /** The copy bundle() made last, to write a new build into. */
    testkit::TestBundle& lastBundle() { return *bundles.back(); }

    /** Draws the label's tooltip into the picture, as the tooltip window shows it. */
    juce::String tooltip;

    /** Draws the tooltip the window gives its label. */
    bool showLabelTooltip = false;

private:
    void drawTooltip (MarrowickEditor& editor, juce::Image& image) const
    {
        const auto anchor = editor.targetLabel.getBounds().getCentre().translated (0, 10);
        const auto bounds = editor.lookAndFeel.getTooltipBounds (tooltip, anchor, editor.getLocalBounds());
        juce::Graphics g (image);
        g.reduceClipRegion (bounds);
        g.setOrigin (bounds.getPosition());
        editor.lookAndFeel.drawTooltip (g, tooltip, bounds.getWidth(), bounds.getHeight());
    }

    void write (const juce::String& state, const juce::Image& image) const
    {
        const auto file = folder.getChildFile ("editor-" + buildName + "-" + state + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;

        if (! image.isValid() || ! stream.openedOk() || ! png.writeImageToStream (image, stream))
            std::cerr << "could not write " << file.getFullPathName() << std::endl;
        else
            std::cout << file.getFullPathName() << std::endl;
    }

    juce::File folder;
    testkit::TemporaryFolder bundleFolder;
    std::vector<std::unique_ptr<testkit::TestBundle>> bundles;
};

const juce::String refusingConfig (isInstrumentBuild ? "<testtarget mainOutput=\"0\" mainInput=\"2\"/>"
                                                     : "<testtarget mainInput=\"1\" mainOutput=\"1\"/>");

void renderStates (EditorGallery& gallery)
{
    const auto load = [] (MarrowickProcessor& p, const juce::File& bundle) { p.load (bundle, nullptr, false); };

    gallery.render ("no-target", [] (MarrowickProcessor&, EditorGallery&) {});

    gallery.render ("target-with-editor", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ("<testtarget editorSize=\"500x300\"/>", "Reverb"));
    });

    gallery.render ("target-with-large-editor", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ("<testtarget editorSize=\"900x420\"/>", "Console"));
    });

    gallery.render ("target-without-editor", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ({}, "Reverb"));
    });

    gallery.render ("very-long-target-name", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ({}, "Reverb With A Very Long Bundle Name From A Nightly Build"));
    });

    gallery.render ("error-over-running-target", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ({}, "Reverb"));
        p.setStatus ("Not a .vst3 bundle: presets.txt", true);
    });

    gallery.render ("load-failed", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle (refusingConfig, "Reverb"));
    });

    gallery.render ("load-failed-with-reason", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, juce::File (MARROWICK_BROKEN_BUNDLE_FOLDER).getChildFile ("UndefinedSymbol.vst3"));
        g.showLabelTooltip = true;
    });

    // A reason longer than the panel has room for at first: a deep path and a long C++ name.
    gallery.render ("load-failed-with-long-reason", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle (refusingConfig, "Nightly"));
        p.setStatus ("No VST3 plugin in Nightly.vst3", true,
                     "The library would not load: /home/developer/src/studio/plugins/nightly/build/Nightly_artefacts/Debug/VST3/"
                     "Nightly.vst3/Contents/x86_64-linux/Nightly.so: undefined symbol: "
                     "_ZN6studio3dsp13ConvolutionIRINS_9AllocatorIfEEE7processERKNS_6BufferIfEERS6_ "
                     "(studio::dsp::ConvolutionIR<studio::Allocator<float> >::process(studio::Buffer<float> const&, "
                     "studio::Buffer<float>&))");
        g.showLabelTooltip = true;
    });

    gallery.render ("unfinished-load", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        const auto bundle = g.bundle ({}, "Crashy");
        // What a host that stopped while loading the build leaves behind; then the project opens.
        quarn::hosting::LoadRecord::write (quarn::hosting::MarrowickSettings::loadRecordFolder(), bundle,
                                           quarn::hosting::fingerprintOf (bundle), { 0, 0, {} });
        juce::XmlElement chunk ("Marrowick");
        chunk.setAttribute ("bundle", bundle.getFullPathName());
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (chunk, data);
        p.setStateInformation (data.getData(), (int) data.getSize());
        g.showLabelTooltip = true;
    });

    gallery.render ("new-build-available", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        const auto bundle = g.bundle ({}, "Reverb");
        load (p, bundle);
        p.setAutoReload (false);

        // A build lands and holds still: with AUTO RELOAD off, it waits for RELOAD.
        bundle.getChildFile ("Contents/next-build").replaceWithText ("1");
        testkit::watchHasCaughtUp (p);
        p.watchBuild (p.getTargetHost().getBundleWatch().getClock().now() + quarn::hosting::BuildWatcher::settleMillis);
        g.tooltip = bundle.getFullPathName() + "\nLoaded at 14:02:11\nNew build available: press Reload";
    });

    // ISOLATE on: the target in a helper process, then a build of it that crashed while it
    // played, with where it crashed under the status.
    gallery.render ("isolated-target", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        p.setIsolated (true);
        load (p, g.bundle ("<testtarget editorSize=\"500x300\"/>", "Reverb"));
        g.showLabelTooltip = true;
    });

    // A new build lands while the window is open: its editor takes the old one's place.
    gallery.render ("isolated-target-after-a-rebuild", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        p.setIsolated (true);
        load (p, g.bundle ("<testtarget editorSize=\"500x300\"/>", "Reverb"));
    }, [&] (MarrowickEditor& editor)
    {
        gallery.lastBundle().rewriteConfig ("<testtarget editorSize=\"500x300\" text=\"next build\"/>");
        editor.processorRef.reload();
        testkit::pumpUntil ([&] { return editor.hostedEditor != nullptr; }, 20000);
    });

    // It crashes while the window is open, and its frames have been looked up.
    const auto playUntilItCrashed = [] (MarrowickEditor& editor)
    {
        auto& processor = editor.processorRef;
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int block = 0; block < 1000 && ! processor.getWindowState().failureReason.contains ("\n"); ++block)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            testkit::pumpFor (5);
        }
    };

    gallery.render ("isolated-target-crashed", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        p.setIsolated (true);
        load (p, g.bundle ("<testtarget editorSize=\"500x300\" failIn=\"block\" failAfterBlocks=\"4\"/>", "Reverb"));
    }, playUntilItCrashed);

    const auto openAbout = [] (MarrowickEditor& editor) { editor.aboutPanel.open(); };

    gallery.render ("about-over-short-target-editor", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ("<testtarget editorSize=\"400x120\"/>", "Strip"));
    }, openAbout);

    gallery.render ("about-over-tall-target-editor", [&] (MarrowickProcessor& p, EditorGallery& g)
    {
        load (p, g.bundle ("<testtarget editorSize=\"600x560\"/>", "Rack"));
    }, openAbout);

    gallery.render ("licenses", [] (MarrowickProcessor&, EditorGallery&) {}, [] (MarrowickEditor& editor)
    {
        editor.aboutPanel.open();
        editor.aboutPanel.licensesLink.onClick();
    });
}
} // namespace

int main (int argc, char** argv)
{
    const testkit::XErrorReport xErrors;

    {
        const juce::ScopedJuceInitialiser_GUI framework;

        const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                     : juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                           .getParentDirectory().getChildFile ("gallery");

        EditorGallery gallery (folder);
        renderStates (gallery);
        quarn::hosting::MarrowickSettings::getDataDirectory().deleteRecursively();
    }

    // The report printed each one; pictures taken meanwhile may show a broken window.
    return testkit::XErrorReport::errorsSeen() > 0 ? 1 : 0;
}
