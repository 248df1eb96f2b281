#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** How a test plug-in behaves, read once when its processor is created from
    <bundle>/Contents/Resources/testtarget.xml. Reading at creation lets one compiled binary
    stand in for many different plug-ins: a test copies the bundle, writes this file and loads
    the copy; rewriting the file and loading again looks to a host like a rebuilt plug-in.

    A missing file, a missing attribute or a value that does not parse means the default.

    <testtarget                          defaults:
        latency="64"                     0        samples reported through setLatencySamples
        tail="1.5"                       0        seconds reported by getTailLengthSeconds
        mainInput="2"                    effect 2, instrument 0: main input channels, 0 = no bus
        mainOutput="8"                   2        main output channels, 0 = no bus
        sidechain="1"                    0        side-chain channels, 0 = no side-chain bus
        acceptMainInput="1 2"            the configured count
        acceptMainOutput="2 4 8"         the configured count
        acceptSidechain="0 1 2"          0 and the configured count (0 = bus disabled)
        acceptNothing="true"             false    refuse every layout, whatever the lists say
        audio="dc"                       pass     pass | dc | silence | parameter | sidechain | notes
        dcLevel="0.25"                   0.5      what dc writes into every output channel
        offlineDcLevel="0.75"            dcLevel  what dc writes while the host renders offline
        levelParameter="gain"            first    audio="parameter" writes this one's value
        midiOut="arpeggio"               none     none | echo | arpeggio (instrument only)
        arpeggioPeriod="4800"            4800     samples between successive notes
        arpeggioNotes="60 64 67"         60 64 67
        editorSize="400x300"             none     no attribute = no editor
        resizeTo="500x350"               none     the editor resizes itself to this once,
        resizeAfterMs="200"              200      this long after it opened,
        resizeBackAfterMs="300"          0        and back to its first size this long after that (0: never)
        turnLevelTo="0.8"                none     the editor turns the level parameter there, as a user's
        turnLevelAfterMs="300"           300      drag of its knob would, this long after it opened
        turnLevelWithoutEditor="true"    false    the plug-in turns it so itself, this long after it was made
        levelOnKey="0.9"                 none     the editor takes the keyboard focus when clicked, and a
                                                  key pressed in it turns the level parameter there
        text="some text"                 empty    the initial free text kept in the state
        stateBytes="10485760"            0        the initial text is padded to this many bytes, so
                                                  that the plug-in's state is about that large
        goAfterMs="300"                  0        the processor takes this long to be destroyed
        destroyedFile="/tmp/x"           none     the destructor of a processor that was prepared
                                                  (not one a host's scan makes and drops), at its
                                                  very end, adds the line "destroyed in <its pid>"
                                                  to this file
        startChild="true"                false    the processor's constructor starts a program (sleep
                                                  for 10 minutes) with fork and exec, as a plug-in
                                                  opening a browser does, and leaves it running
        busyInBackground="true"          false    runs a thread and a timer of its own while it lives
        strayThread="true"               false    starts a detached thread that sleeps in a loop in
                                                  the plug-in's code and never ends, not even at its
                                                  module's exit, as a leaked worker does
        lingeringThreadMs="400"          0        starts a thread in the plug-in's code that is told
                                                  to stop when the processor goes, and takes this
                                                  long to end after that, as a worker that is
                                                  stopped but not joined does (0: no such thread)
        systemType="true"                false    asks a GObject-based system library for a type of
                                                  its own in the constructor, and keeps the type's
                                                  name as its text ("none" when it could not be
                                                  registered): only the variant that links pango
                                                  (TestPangoFxInstrument) has one, the others keep
                                                  "unlinked"
        restartAfterMs="300"             0        this long after it was made (0: never) the plug-in
        restart="io latency reload"      none       asks its host to restart for these reasons,
        latencyAfterRestart="128"        unchanged  having changed its latency to this,
        refuseAfterRestart="true"        false      and from then on refuses every layout
        constructorMs="50"               0        the processor's constructor takes this long
        abortInConstructor="true"        false    the processor's constructor ends the process, as a
                                                  build that crashes takes its host down
        throwInConstructor="text"        none     the processor's constructor throws a
                                                  std::runtime_error with this text
        failIn="block"                   none     block | prepare | constructor | state | destructor:
                                                  fails there (in the destructor, only of a processor
                                                  that was prepared)
        failHow="segfault"               segfault segfault | abort | stackOverflow | exit | hang | wait |
                                                  assert, as a build under development does: a null
                                                  pointer, a failed assertion, endless recursion,
                                                  an exit, an endless loop, a wait for ever (a
                                                  deadlock), or the framework's jassert, once (it
                                                  breaks into a debugger attached to the process,
                                                  and otherwise only logs; the plug-in then goes on)
        failAfterBlocks="100"            0        in a block: only once this many blocks played
        blockMs="3"                      0        every block takes this long, as a slow build's do
        slowBlockAfterBlocks="5"         0        one block, the one after this many, takes
        slowBlockMs="11000"              0          this long, as a build that loads something on
                                                    its first use does
        stateMs="1500"                   0        getStateInformation takes this long
        extraStateBytes="300000000">     0        and follows its state with this many bytes of nothing
      <parameter id="gain" name="Gain" default="0.5" automatable="true"/>   any number
      <bypass id="bypass" name="Bypass"/>   present = a bypass parameter of our own
    </testtarget>

    audio="sidechain" plays output channel c from side-chain channel c, or from the last
    side-chain channel when there are fewer, and is silent without a side-chain: it makes
    what reaches the side-chain audible.

    audio="notes" writes a constant level into every output channel while at least one note
    is held, from the note-on's sample to the note-off's, and silence otherwise: it makes the
    notes a host plays audible. The level is the level parameter's value when the config has
    parameters, as in audio="parameter", else dcLevel. Only an instrument receives notes.

    Channel counts map to the framework's canonical layout of that size (4 = quadraphonic,
    8 = 7.1), since those are the layouts VST3 can carry between host and plug-in.
*/
struct TargetConfig
{
    enum class Audio
    {
        pass,
        dc,
        silence,
        parameter,
        sidechain,
        notes
    };

    enum class MidiOut
    {
        none,
        echo,
        arpeggio
    };

    struct Parameter
    {
        juce::String id, name;
        float defaultValue = 0.0f;
        bool automatable = true;
    };

    std::vector<Parameter> parameters;
    bool hasBypass = false;
    juce::String bypassId { "bypass" }, bypassName { "Bypass" };

    int latencySamples = 0;
    double tailSeconds = 0.0;

    int mainInputChannels = 2;
    int mainOutputChannels = 2;
    int sidechainChannels = 0;
    juce::Array<int> acceptedMainInputs, acceptedMainOutputs, acceptedSidechains;
    bool acceptsNothing = false;

    Audio audio = Audio::pass;
    float dcLevel = 0.5f, offlineDcLevel = 0.5f;
    juce::String levelParameter;

    MidiOut midiOut = MidiOut::none;
    int arpeggioPeriod = 4800;
    std::vector<int> arpeggioNotes { 60, 64, 67 };

    int editorWidth = 0, editorHeight = 0;
    int resizeWidth = 0, resizeHeight = 0;
    int resizeAfterMs = 200;
    int resizeBackAfterMs = 0;

    float turnLevelTo = -1.0f; // negative: never
    int turnLevelAfterMs = 300;
    bool turnLevelWithoutEditor = false;
    float levelOnKey = -1.0f; // negative: keys are not the editor's

    juce::String text;

    int goAfterMs = 0;
    juce::String destroyedFile;
    bool startChild = false;
    bool busyInBackground = false;
    bool strayThread = false;
    int lingeringThreadMs = 0;
    bool systemType = false;

    /** Restart reasons, as the VST3 restart flags name them. */
    enum Restart
    {
        restartReload = 1 << 0,  // kReloadComponent
        restartIo = 1 << 1,      // kIoChanged
        restartLatency = 1 << 3  // kLatencyChanged
    };

    int restartAfterMs = 0;
    int restarts = 0;
    bool refuseAfterRestart = false;
    int latencyAfterRestart = -1;

    int constructorMs = 0;
    int blockMs = 0;
    int slowBlockAfterBlocks = 0, slowBlockMs = 0;
    int stateMs = 0;
    int extraStateBytes = 0;
    bool abortInConstructor = false;
    juce::String throwInConstructor;

    /** Where and how the plug-in fails on purpose: only ever run in a process of its own, as
        each of these ends or stops the process it runs in. */
    enum class FailIn
    {
        nowhere,
        block,
        prepare,
        constructor,
        state,
        destructor
    };

    enum class FailHow
    {
        segfault,
        abort,
        stackOverflow,
        exit,
        hang,
        wait,
        assertion
    };

    FailIn failIn = FailIn::nowhere;
    FailHow failHow = FailHow::segfault;
    int failAfterBlocks = 0;

    bool hasEditor() const { return editorWidth > 0 && editorHeight > 0; }

    /** `xml` may be null: that is the all-defaults plug-in. */
    static TargetConfig fromXml (const juce::XmlElement* xml, bool isInstrument);

    /** The configuration inside the bundle whose binary this code was loaded from. */
    static TargetConfig loadFromOwnBundle (bool isInstrument);
};
