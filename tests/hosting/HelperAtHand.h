#pragma once

#include "isolated/HelperSession.h"

#include <gtest/gtest.h>

namespace testkit
{
/** A helper of ours started on `bundle` and asked to scan it, as a load does, for a test that
    then talks to it itself; null, with a test failure, when it could not be. */
inline std::unique_ptr<quarn::hosting::HelperSession> startHelperOn (const juce::File& bundle)
{
    using namespace quarn::isolation;
    auto started = quarn::hosting::HelperSession::start();
    EXPECT_NE (started.session, nullptr) << started.error;

    if (started.session == nullptr)
        return {};

    const auto answer = started.session->request (MessageType::scan, MessageWriter().addString (bundle.getFullPathName().toStdString()).take(),
                                                  juce::RelativeTime::seconds (10));
    EXPECT_EQ (answer.outcome, ControlChannel::Outcome::done);
    return std::move (started.session);
}

/** The same, with the first plug-in it found made, for `sampleRate` and `blockSize`. */
inline std::unique_ptr<quarn::hosting::HelperSession> startHelperWithTargetMade (const juce::File& bundle, double sampleRate = 48000.0,
                                                                                 int blockSize = 64)
{
    using namespace quarn::isolation;
    auto session = startHelperOn (bundle);

    if (session == nullptr)
        return {};

    const auto made = session->request (MessageType::create, MessageWriter().add ((std::uint32_t) 0).add (sampleRate).add ((std::int32_t) blockSize).take(),
                                        juce::RelativeTime::seconds (10));
    EXPECT_EQ (made.outcome, ControlChannel::Outcome::done);
    MessageReader reader (made.payload);
    EXPECT_TRUE (reader.readBool()) << "the helper made the target";
    return session;
}
} // namespace testkit
