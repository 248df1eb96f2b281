#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{
/** Defined in our mended copy of the framework's VST3 hosting (cmake/JuceMends.cmake): the VST3
    flags (Steinberg::Vst::ParameterInfo::flags) of `parameter`, one of a plug-in the hosting
    made, as its edit controller gives them now; 0 for any other parameter. Asks the plug-in's
    controller, as the parameter's name does: message thread. */
int hostedParameterFlags (const AudioProcessorParameter& parameter);
} // namespace juce
