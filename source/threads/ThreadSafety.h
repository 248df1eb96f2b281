#pragma once

#include <juce_core/juce_core.h>

// Lock wrappers that clang's thread-safety analysis understands: a member declared
// QUARN_GUARDED_BY (lock) may be touched only while `lock` is held, and the clang build
// (-Wthread-safety, as errors) refuses code that does otherwise. Other compilers see plain
// locks. Members guarded by the target host's instance lock or the audio path's lock, which the
// message thread also reads without them as their only writer, keep their rule in a comment
// beside them.

#if defined (__clang__)
 #define QUARN_THREAD_ANNOTATION(x) __attribute__ ((x))
#else
 #define QUARN_THREAD_ANNOTATION(x)
#endif

#define QUARN_CAPABILITY(name)     QUARN_THREAD_ANNOTATION (capability (name))
#define QUARN_SCOPED_CAPABILITY    QUARN_THREAD_ANNOTATION (scoped_lockable)
#define QUARN_GUARDED_BY(lock)     QUARN_THREAD_ANNOTATION (guarded_by (lock))
#define QUARN_ACQUIRE(...)         QUARN_THREAD_ANNOTATION (acquire_capability (__VA_ARGS__))
#define QUARN_RELEASE(...)         QUARN_THREAD_ANNOTATION (release_capability (__VA_ARGS__))

namespace quarn
{
/** A juce::CriticalSection the analysis knows as a lock. */
class QUARN_CAPABILITY ("mutex") Mutex
{
public:
    void enter() const QUARN_ACQUIRE() { section.enter(); }
    void exit() const QUARN_RELEASE() { section.exit(); }

private:
    juce::CriticalSection section;
};

/** Holds a Mutex for its scope. */
class QUARN_SCOPED_CAPABILITY ScopedLock
{
public:
    explicit ScopedLock (const Mutex& mutexToHold) QUARN_ACQUIRE (mutexToHold) : mutex (mutexToHold) { mutex.enter(); }
    ~ScopedLock() QUARN_RELEASE() { mutex.exit(); }

private:
    const Mutex& mutex;

    JUCE_DECLARE_NON_COPYABLE (ScopedLock)
};
} // namespace quarn
