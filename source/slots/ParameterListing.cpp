/*
 * Asks the parameter itself for its listing first, and reads VST3 flag bits only when the cast
 * finds no such interface.
 */
#include "ParameterListing.h"

#include "hosting/HostedParameterFlags.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

namespace quarn::hosting
{
ParameterListing listingOf (const juce::AudioProcessorParameter& parameter)
{
    if (auto* knowing = dynamic_cast<const KnowsItsListing*> (&parameter))
        return knowing->getListing();

    using Flags = Steinberg::Vst::ParameterInfo;
    const auto flags = juce::hostedParameterFlags (parameter);
    // Filled by position, hidden then programChange: both are bool, so swapping them would still
    // compile.
    return { (flags & Flags::kIsHidden) != 0, (flags & Flags::kIsProgramChange) != 0 };
}
} // namespace quarn::hosting
