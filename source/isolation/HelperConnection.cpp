/*
 * Carries requests and answers over one channel, with a thread for each direction. send() files
 * the callback in `waiting` under a new id and queues the message with that id in front; the
 * reading thread uses the id and type of an answer to find the callback again. `lock` guards the
 * queue, the waiting requests and the flags, and is let go before a callback runs, so a callback
 * may call send(). When the channel closes, the reading thread answers what still waits, then
 * reports the close.
 */
#include "HelperConnection.h"

#include <algorithm>
#include <memory>

namespace quarn::isolation
{
namespace
{
/** How long the writing thread lets one message take: a helper that reads nothing for this
    long, not even when a debugger lets it go, is long gone for anyone who waits. */
constexpr auto writeDeadline = std::chrono::hours (24);
} // namespace

// Members are initialised in the order the class declares them, so the threads must be declared
// after whatever they use: they may run before this constructor returns.
HelperConnection::HelperConnection (UniqueFd connectedSocket,
                                    ControlChannel::Limits limits,
                                    MessageCallback helperMessageCallback,
                                    std::function<void (const std::string&)> closedCallback)
    : channel (std::move (connectedSocket), std::move (limits)),
      onHelperMessage (std::move (helperMessageCallback)),
      onClosed (std::move (closedCallback)),
      writingThread ([this] { writeUntilStopped(); }),
      readingThread ([this] { readUntilClosed(); })
{
}

// Waiting callbacks and onClosed may still run while this joins the reading thread, so what they
// refer to must outlive the connection. It must not run on either of the two threads, which would
// then join itself.
HelperConnection::~HelperConnection()
{
    {
        const std::lock_guard<std::mutex> scope (lock);
        stopping = true;
    }

    outgoingAdded.notify_all();
    channel.shutdown();
    writingThread.join();
    readingThread.join();
}

//==============================================================================
void HelperConnection::send (MessageType type, std::vector<std::uint8_t> payload, AnswerCallback onAnswer,
                             UniqueFd descriptorToPass, Allowance allowance)
{
    Outgoing item;
    item.message.type = (std::uint32_t) type;
    item.message.descriptor = std::move (descriptorToPass);

    {
        // Filed before the message is queued, so that even the quickest answer finds its request.
        const std::lock_guard<std::mutex> scope (lock);

        if (! closed)
        {
            item.id = nextRequestId++;
            waiting[item.id] = { answerTo (type), Clock::now(), allowance, std::move (onAnswer) };
        }
    }

    // An id of 0 marks a request that was not filed because the connection had closed. Its
    // callback runs here, on the caller's thread, before send() returns.
    if (item.id == 0)
    {
        if (onAnswer != nullptr)
        {
            Answer none;
            onAnswer (none);
        }

        return;
    }

    item.message.payload = MessageWriter().add (item.id).take();
    item.message.payload.insert (item.message.payload.end(), payload.begin(), payload.end());

    {
        const std::lock_guard<std::mutex> scope (lock);
        outgoing.push_back (std::move (item));
    }

    outgoingAdded.notify_one();
}

HelperConnection::Answer HelperConnection::request (MessageType type, const std::vector<std::uint8_t>& payload,
                                                    Clock::time_point deadline, UniqueFd descriptorToPass)
{
    // Shared with the callback, which may come after this has given up.
    struct Slot
    {
        std::mutex lock;
        std::condition_variable answered;
        std::optional<Answer> answer;
    };

    auto slot = std::make_shared<Slot>();
    // A deadline already past gives an allowance of zero, not a negative one.
    const auto allowance = std::max (Allowance (0), std::chrono::duration_cast<Allowance> (deadline - Clock::now()));

    send (type, payload, [slot] (Answer& answer)
    {
        {
            const std::lock_guard<std::mutex> scope (slot->lock);
            slot->answer = std::move (answer);
        }

        slot->answered.notify_all();
    }, std::move (descriptorToPass), allowance);

    // Not for the reading thread, which delivers the answers and would block itself until the
    // deadline. After a timeout the request stays in `waiting`, and a late answer goes into the
    // slot unread.
    std::unique_lock<std::mutex> scope (slot->lock);

    if (! slot->answered.wait_until (scope, deadline, [&] { return slot->answer.has_value(); }))
    {
        Answer missing;
        missing.outcome = Outcome::timedOut;
        return missing;
    }

    return std::move (*slot->answer);
}

//==============================================================================
HelperConnection::Clock::time_point HelperConnection::getLastHeard() const
{
    const std::lock_guard<std::mutex> scope (lock);
    return lastHeard;
}

std::optional<HelperConnection::Allowance> HelperConnection::findRequestUnansweredPastItsAllowance (Clock::time_point heardElsewhere) const
{
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> scope (lock);
    // Hearing anything restarts the allowance of each waiting request: one sent at 0 s with 5 s
    // allowed, and the helper last heard at 4 s, is overdue only after 9 s.
    const auto heard = std::max (lastHeard, heardElsewhere);

    for (const auto& [id, request] : waiting)
        if (now - std::max (request.since, heard) > request.allowance)
            return request.allowance;

    return {};
}

//==============================================================================
void HelperConnection::writeUntilStopped()
{
    for (;;)
    {
        Outgoing item;

        {
            std::unique_lock<std::mutex> scope (lock);
            outgoingAdded.wait (scope, [this] { return stopping || ! outgoing.empty(); });

            // The queue is empty here only when stopping, so messages queued before the stop are
            // still taken off first.
            if (outgoing.empty())
                return;

            item = std::move (outgoing.front());
            outgoing.pop_front();
        }

        const auto outcome = channel.send (item.message, Clock::now() + writeDeadline);

        if (outcome == Outcome::done)
            continue;

        // Too large to go: it is answered now. A channel that broke ends every wait once the
        // reading thread sees it, this one included.
        if (outcome == Outcome::refused)
        {
            if (auto callback = takeWaiting (item.id, answerTo ((MessageType) item.message.type)))
            {
                Answer none;
                none.outcome = Outcome::refused;
                callback (none);
            }

            continue;
        }

        channel.shutdown();
    }
}

void HelperConnection::readUntilClosed()
{
    for (;;)
    {
        Message message;
        const auto outcome = channel.receive (message, Clock::now() + std::chrono::seconds (1));

        if (outcome == Outcome::closed)
            break;

        // A rejected message only shuts the channel down; the loop goes on until receive() reports
        // it closed, so the waits end in one place.
        if (outcome == Outcome::done && ! deliver (message))
            channel.shutdown();
    }

    endEveryWait();

    if (onClosed != nullptr)
        onClosed (channel.getBreakReason());
}

void HelperConnection::endEveryWait()
{
    std::map<std::uint32_t, Waiting> ended;

    {
        const std::lock_guard<std::mutex> scope (lock);
        // Set under the same lock as the swap: a request filed earlier is in `ended`, and a later
        // send() sees `closed` and answers at once. None is left waiting.
        closed = true;
        ended.swap (waiting);
    }

    for (auto& [id, request] : ended)
    {
        if (request.onAnswer != nullptr)
        {
            Answer none;
            request.onAnswer (none);
        }
    }
}

// Removes the request as it hands out the callback, so an answer, a refusal and a close cannot
// each call it.
HelperConnection::AnswerCallback HelperConnection::takeWaiting (std::uint32_t id, std::uint32_t answerType)
{
    const std::lock_guard<std::mutex> scope (lock);
    const auto found = waiting.find (id);

    // Its request was answered already, or this answers no request of that type.
    if (found == waiting.end() || found->second.answerType != answerType)
        return {};

    auto callback = std::move (found->second.onAnswer);
    waiting.erase (found);
    // A request sent without a callback gives one that does nothing; an empty result means that no
    // request was taken.
    return callback ? callback : [] (Answer&) {};
}

bool HelperConnection::deliver (Message& message)
{
    {
        const std::lock_guard<std::mutex> scope (lock);
        // Any message counts as a sign of life, even an answer that no longer matches a request.
        lastHeard = Clock::now();
    }

    if ((message.type & answerBit) == 0)
        return onHelperMessage == nullptr || onHelperMessage (message);

    MessageReader reader (message.payload);
    const auto id = reader.read<std::uint32_t>();

    if (auto callback = takeWaiting (id, message.type))
    {
        Answer answer;
        answer.outcome = Outcome::done;
        // Drops the id in front: 10 bytes leave 6 for the callback, and a payload shorter than the
        // id leaves none.
        answer.payload.assign (message.payload.begin() + (std::ptrdiff_t) std::min (message.payload.size(), sizeof (id)),
                               message.payload.end());
        answer.descriptor = std::move (message.descriptor);
        callback (answer);
    }

    return true;
}
} // namespace quarn::isolation
