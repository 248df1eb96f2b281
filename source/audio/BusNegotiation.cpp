#include "BusNegotiation.h"

#include <vector>

namespace quarn::hosting
{
namespace
{
    using BusesLayout = juce::AudioProcessor::BusesLayout;
    using ChannelSet = juce::AudioChannelSet;

    /** What a target that refuses a set is most likely to take instead: plug-ins that are not
        stereo are nearly always mono. */
    ChannelSet alternativeOf (const ChannelSet& set)
    {
        return set.size() == 1 ? ChannelSet::stereo() : ChannelSet::mono();
    }

    void disableFrom (juce::Array<ChannelSet>& buses, int firstBus)
    {
        for (auto bus = firstBus; bus < buses.size(); ++bus)
            buses.getReference (bus) = ChannelSet::disabled();
    }

    /** The target's current layout with its main buses changed. A direction in which the
        target has no buses is left as it is. */
    BusesLayout withMainBuses (const juce::AudioProcessor& hosted,
                               const ChannelSet& input,
                               const ChannelSet& output,
                               bool disableFurtherBuses)
    {
        auto layout = hosted.getBusesLayout();

        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = input;

        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = output;

        if (disableFurtherBuses)
        {
            disableFrom (layout.inputBuses, 1);
            disableFrom (layout.outputBuses, 1);
        }

        return layout;
    }

    ChannelSet sideChainOf (const BusesLayout& layout)
    {
        return layout.inputBuses.size() < 2 ? ChannelSet::disabled() : layout.getChannelSet (true, 1);
    }
} // namespace

bool configureInstrumentBuses (const juce::AudioProcessor& processor, juce::AudioProcessor& hosted)
{
    if (hosted.getBusCount (false) == 0)
        return false;

    const auto current = processor.getBusesLayout();
    const auto output = current.getMainOutputChannelSet();
    const auto input = current.getMainInputChannelSet();

    const std::vector<ChannelSet> outputs { output, alternativeOf (output) };
    const auto feedsInput = hosted.getBusCount (true) > 0 && input.size() > 0;
    const auto inputs = feedsInput ? std::vector<ChannelSet> { input, alternativeOf (input), ChannelSet::disabled() }
                                   : std::vector<ChannelSet> { ChannelSet::disabled() };

    for (const auto& outputCandidate : outputs)
        for (const auto& inputCandidate : inputs)
            for (const auto disableFurtherBuses : { true, false })
                if (hosted.setBusesLayout (withMainBuses (hosted, inputCandidate, outputCandidate, disableFurtherBuses)))
                    return true;

    // The instrument block runs a target of any shape, as long as it has something to hear.
    return hosted.getChannelCountOfBus (false, 0) > 0;
}

bool configureBuses (const juce::AudioProcessor& processor, juce::AudioProcessor& hosted)
{
    if (hosted.getBusCount (true) == 0 || hosted.getBusCount (false) == 0)
        return false;

    const auto current = processor.getBusesLayout();
    const auto base = withMainBuses (hosted, current.getMainInputChannelSet(), current.getMainOutputChannelSet(), true);
    const auto sideChain = sideChainOf (current);

    if (sideChain.size() > 0 && hosted.getBusCount (true) >= 2)
    {
        for (const auto& candidate : { sideChain, alternativeOf (sideChain) })
        {
            auto layout = base;
            layout.getChannelSet (true, 1) = candidate;

            if (hosted.setBusesLayout (layout))
                return true;
        }
    }

    // Without its side-chain an effect still does its main job.
    return hosted.setBusesLayout (base);
}
} // namespace quarn::hosting
