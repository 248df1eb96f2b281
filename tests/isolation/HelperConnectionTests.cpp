/*
 * Checks how a connection to a helper process pairs answers with requests over a real socket pair.
 * The test plays the helper by hand on a plain channel: it takes requests off the socket, builds
 * answers that carry the request's id, and sends them late, out of order or with another type.
 * Requests that have to wait while the test does this run on threads of their own. Callbacks
 * record the helper's own messages and the closing of the connection.
 */
#include "isolation/HelperConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace
{
using namespace quarn::isolation;
using Outcome = ControlChannel::Outcome;
using Message = ControlChannel::Message;

ControlChannel::Clock::time_point in (int milliseconds)
{
    return ControlChannel::Clock::now() + std::chrono::milliseconds (milliseconds);
}

std::uint32_t idOf (const Message& request)
{
    MessageReader reader (request.payload);
    return reader.read<std::uint32_t>();
}

// An answer has the request's type with answerBit set, and its payload starts with the request's
// 32-bit id; the bytes given here follow it.
Message answerTo (const Message& request, std::vector<std::uint8_t> payload)
{
    Message answer;
    answer.type = request.type | answerBit;
    answer.payload = MessageWriter().add (idOf (request)).take();
    answer.payload.insert (answer.payload.end(), payload.begin(), payload.end());
    return answer;
}

/** Our connection, and the helper's end as a plain channel the test drives. */
struct Connected
{
    Connected()
    {
        auto ends = ControlChannel::makeSocketPair();
        helper = std::make_unique<ControlChannel> (std::move (ends.second));
        connection = std::make_unique<HelperConnection> (std::move (ends.first), ControlChannel::Limits(),
                                                         [this] (Message& m) { helperMessages.push_back (m.type); return true; },
                                                         [this] (const std::string&) { ++closings; });
    }

    // A failed receive is recorded but does not stop the test, and an empty message comes back.
    Message nextRequest()
    {
        Message request;
        EXPECT_EQ (helper->receive (request, in (5000)), Outcome::done);
        return request;
    }

    std::unique_ptr<ControlChannel> helper;
    std::vector<std::uint32_t> helperMessages; // written by the connection's reader only
    std::atomic<int> closings { 0 };
    // Declared last, so destroyed first: its callbacks write to the members above, which must
    // still exist then.
    std::unique_ptr<HelperConnection> connection;
};

TEST (HelperConnection, GivesEachOfSeveralWaitingRequestsItsOwnAnswerInWhateverOrderTheyCome)
{
    Connected pair;
    constexpr int requests = 4;
    std::vector<std::future<HelperConnection::Answer>> answers;

    for (std::uint8_t i = 0; i < requests; ++i)
        answers.push_back (std::async (std::launch::async, [&pair, i]
                                       { return pair.connection->request (MessageType::getState, { i }, in (5000)); }));

    std::vector<Message> received;

    for (int i = 0; i < requests; ++i)
        received.push_back (pair.nextRequest());

    // The threads may send in any order, so an answer is worked out from the request's last byte:
    // request 2 gets 102, whichever place it arrived in.
    for (auto r = received.rbegin(); r != received.rend(); ++r) // last asked, first answered
        ASSERT_EQ (pair.helper->send (answerTo (*r, { (std::uint8_t) (r->payload.back() + 100) }), in (1000)), Outcome::done);

    for (std::uint8_t i = 0; i < requests; ++i)
    {
        const auto answer = answers[i].get();
        ASSERT_EQ (answer.outcome, Outcome::done);
        EXPECT_EQ (answer.payload, std::vector<std::uint8_t> { (std::uint8_t) (i + 100) });
    }
}

TEST (HelperConnection, AnAnswerThatComesTooLateIsNeverTakenForTheNextRequest)
{
    Connected pair;
    EXPECT_EQ (pair.connection->request (MessageType::getState, {}, in (50)).outcome, Outcome::timedOut);
    // The request that timed out was still sent, and is read from the socket only now.
    const auto late = pair.nextRequest();

    auto next = std::async (std::launch::async, [&] { return pair.connection->request (MessageType::getState, {}, in (5000)); });
    // Taken before the late answer is sent, so the second request is surely waiting when that one
    // arrives.
    const auto asked = pair.nextRequest();
    ASSERT_EQ (pair.helper->send (answerTo (late, { 1 }), in (1000)), Outcome::done);

    // The right id under another type must not end the wait either; a payload of 1 or 3 at the end
    // would show which wrong answer was taken.
    Message ofAnotherType = answerTo (asked, { 3 });
    ofAnotherType.type = answerTo (MessageType::parameterText);
    ASSERT_EQ (pair.helper->send (ofAnotherType, in (1000)), Outcome::done);
    ASSERT_EQ (pair.helper->send (answerTo (asked, { 2 }), in (1000)), Outcome::done);

    const auto answer = next.get();
    ASSERT_EQ (answer.outcome, Outcome::done);
    EXPECT_EQ (answer.payload, std::vector<std::uint8_t> { 2 });
}

TEST (HelperConnection, HandsTheHelpersOwnMessagesOnAndEndsEveryWaitWhenTheHelperGoes)
{
    Connected pair;
    Message turned;
    turned.type = (std::uint32_t) MessageType::parameterChanged;
    ASSERT_EQ (pair.helper->send (turned, in (1000)), Outcome::done);

    auto waiting = std::async (std::launch::async, [&] { return pair.connection->request (MessageType::getState, {}, in (60000)); });
    // Makes sure that the request has gone out and is waiting before the helper's end closes.
    pair.nextRequest();
    pair.helper.reset(); // the helper crashed

    ASSERT_EQ (waiting.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "not until its deadline";
    EXPECT_EQ (waiting.get().outcome, Outcome::closed);
    EXPECT_EQ (pair.connection->request (MessageType::getState, {}, in (60000)).outcome, Outcome::closed);

    // The vector has no lock, so it is read only once the connection is gone. That also shows that
    // destroying a closed connection reports no second closing.
    pair.connection.reset();
    EXPECT_EQ (pair.helperMessages, std::vector<std::uint32_t> { (std::uint32_t) MessageType::parameterChanged });
    EXPECT_EQ (pair.closings, 1);
}
} // namespace
