#pragma once

#include "WireFormat.h"

#include <optional>

namespace quarn::isolation
{
/** Changed whenever what a message means changes: a helper that says another version (one left
    from another build beside ours) is refused before it is asked anything. */
constexpr std::uint32_t protocolVersion = 2;

/** The control messages between us and the helper that hosts the target.

    Ours are requests: the payload starts with a request id, and the helper answers each with a
    message of the same type with answerBit set, starting with the same id. The helper's own
    messages (from fromHelper on) tell of what the target did of its accord, such as a turn of
    its editor's knob; the first of them is always hello. */
enum class MessageType : std::uint32_t
{
    scan = 1,          ///< the plug-ins in the bundle at a path: their descriptions as XML text, or a reason
    create,            ///< make the one at an index of the scan, for a rate and block size:
                       ///< answered with a TargetDescription, or the reasons it failed
    isLayoutSupported, ///< would the target take a BusLayout
    setLayout,         ///< give the target a BusLayout: answered with the one it has now
    prepare,           ///< a Preparation, with the shared region's descriptor attached: answered
                       ///< with a Prepared
    release,           ///< release the target's resources
    getState,          ///< the target's state: answered with a StateAnswer
    setState,          ///< bytes to restore: answered with every parameter's ParameterValue after it
    parameterText,     ///< a parameter index and value: the target's text for it
    valueForText,      ///< a parameter index and text: the value the target reads from it
    setNonRealtime,    ///< whether blocks now come from an offline render
    openEditor,        ///< an X window of ours (uint64) and a scale factor: the target's editor is
                       ///< made as a child window of it; answered with whether it was, and its size
    closeEditor,       ///< the editor is deleted, and its window with it

    fromHelper = 100,
    parameterChanged = fromHelper, ///< index, ParameterValue: set outside a block, by the target's editor
    gestureBegan,                  ///< index
    gestureEnded,                  ///< index
    latencyChanged,                ///< samples
    restartRequested,              ///< flags: the target changed its buses or wants to be prepared again
    stateChanged,                  ///< the target's state changed in another way than a parameter
    editorResized,                 ///< width, height: the target's editor changed its own size
    hello                          ///< protocolVersion: what the helper says first
};

constexpr std::uint32_t answerBit = 0x80000000u;

constexpr std::uint32_t answerTo (MessageType type) noexcept { return (std::uint32_t) type | answerBit; }

//==============================================================================
/** The most a target can be described with: parameters, and bytes of any one name or text. A
    helper that says more is corrupt; the helper truncates what its target says beyond them. */
constexpr std::uint32_t maxParameters = 16384;
constexpr std::uint32_t maxTextBytes = 1024;

/** The largest payload a message of `type` may carry, as our plug-in and the helper read it:
    a state in either direction is the only large one. */
std::uint32_t maxPayloadFromHelper (std::uint32_t type) noexcept;
std::uint32_t maxPayloadFromHost (std::uint32_t type) noexcept;

//==============================================================================
/** One bus's channels, as the framework's channel types, in order. */
using ChannelTypes = std::vector<std::int32_t>;

struct BusLayout
{
    std::vector<ChannelTypes> inputs, outputs;

    bool operator== (const BusLayout& other) const { return inputs == other.inputs && outputs == other.outputs; }
};

struct ParameterInfo
{
    std::string id, name, label;
    std::string text; ///< the target's text for its value
    float value = 0.0f, defaultValue = 0.0f;
    std::int32_t numSteps = 0;
    bool automatable = true, discrete = false, boolean = false, bypass = false;
    bool hidden = false, programChange = false; ///< the VST3 flags kIsHidden and kIsProgramChange
};

struct TargetDescription
{
    std::string name;
    bool acceptsMidi = false, producesMidi = false, hasEditor = false;
    std::int32_t latencySamples = 0;
    double tailSeconds = 0.0;
    BusLayout layout;
    std::vector<std::string> inputBusNames, outputBusNames;
    std::vector<ParameterInfo> parameters;
};

struct Preparation
{
    double sampleRate = 0.0;
    std::int32_t maximumBlockSize = 0;
    bool nonRealtime = false;
};

/** What a prepare left. */
struct Prepared
{
    bool blocksFlow = false;     ///< the helper works in the shared region it was handed
    std::string whyNoBlocks;     ///< when they do not, why, in words
    std::int32_t latencySamples = 0;
    bool realtime = false;       ///< its audio thread got real-time priority
};

/** A parameter's value, and the target's text for it. */
struct ParameterValue
{
    float value = 0.0f;
    std::string text;
};

/** The target's state, or why it could not be carried. */
struct StateAnswer
{
    bool carried = false;
    std::vector<std::uint8_t> state;
    std::string whyNot;
};

/** The size of the target's editor, in the editor's own logical pixels. */
struct EditorSize
{
    std::int32_t width = 0, height = 0;
};

void write (MessageWriter&, const BusLayout&);
void write (MessageWriter&, const ParameterInfo&);
void write (MessageWriter&, const TargetDescription&);
void write (MessageWriter&, const Preparation&);
void write (MessageWriter&, const Prepared&);
void write (MessageWriter&, const ParameterValue&);
void write (MessageWriter&, const StateAnswer&);
void write (MessageWriter&, const EditorSize&);

/** Each reads what the matching write() wrote; what a reader gives is only meant when the
    reader is still valid afterwards. */
BusLayout readBusLayout (MessageReader&);
ParameterInfo readParameterInfo (MessageReader&);
TargetDescription readTargetDescription (MessageReader&);
Preparation readPreparation (MessageReader&);
Prepared readPrepared (MessageReader&);
ParameterValue readParameterValue (MessageReader&);
StateAnswer readStateAnswer (MessageReader&);
EditorSize readEditorSize (MessageReader&);

/** Whether a helper's first message, of `type` with `payload`, says it speaks our protocol:
    empty when it does, otherwise what it said instead, in words. */
std::string whyNotOurProtocol (std::uint32_t type, const std::vector<std::uint8_t>& payload);

/** `text` cut to at most maxTextBytes, never inside a UTF-8 sequence. */
std::string withinTextLimit (std::string text);
} // namespace quarn::isolation
