#pragma once

// Included once by each program that runs code which may crash on purpose or by accident (the
// helper, and the program that plays it in tests). In a build with AddressSanitizer, the
// sanitizer would catch the crash's signal, report it and exit with a code; the program is to
// end by the signal itself instead, as it does in a user's build, so that the host reads the
// signal from how it ended.
//
// Nor do the sanitizers symbolize their reports here: that forks a symbolizer from inside a
// process that is going down, a child without the helper's parent-death tie that could be left
// spinning after it. Our crash report looks the frames up in the host instead.

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define MARROWICK_WITH_ADDRESS_SANITIZER 1
 #endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(MARROWICK_WITH_ADDRESS_SANITIZER)
// Visible to the sanitizer's runtime, a shared library that looks it up, whatever the build's
// default visibility is.
extern "C" __attribute__ ((visibility ("default"), used)) const char* __asan_default_options();
extern "C" __attribute__ ((visibility ("default"), used)) const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:symbolize=0";
}
#endif

// No compiler says whether it builds with UndefinedBehaviorSanitizer: the build does.
#if defined(MARROWICK_WITH_UNDEFINED_BEHAVIOR_SANITIZER)
extern "C" __attribute__ ((visibility ("default"), used)) const char* __ubsan_default_options();
extern "C" __attribute__ ((visibility ("default"), used)) const char* __ubsan_default_options()
{
    return "symbolize=0";
}
#endif
