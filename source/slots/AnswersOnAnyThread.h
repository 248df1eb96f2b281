#pragma once

namespace quarn::hosting
{
/** Implemented by a parameter that says its texts, and the value it reads from a text, on any
    thread without the message thread: one that stands for a target's parameter in another
    process, and asks there. A slot bound to one asks it directly, and leaves the message
    thread alone. */
class AnswersOnAnyThread
{
public:
    virtual ~AnswersOnAnyThread() = default;
};
} // namespace quarn::hosting
