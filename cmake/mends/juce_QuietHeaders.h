// Included ahead of every C++ file that uses the framework (see cmake/JuceSetup.cmake): the
// framework's headers, read here first, inside a region that turns off the warnings they are
// known to raise falsely where our code inlines them. The rest of each file is compiled with
// every warning on.
//
// GCC 12 and later, at -O2 and above: ListenerList's iterator puts its own address into the
// list while it runs and takes it out again when it goes, which -Wdangling-pointer takes for
// a dangling pointer wherever a call() is inlined. Being system headers does not silence it,
// as the inlined code is reported where our code calls it.
#pragma once

#if defined (__GNUC__) && ! defined (__clang__) && __GNUC__ >= 12
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wdangling-pointer"
 #include <juce_core/juce_core.h>
 #pragma GCC diagnostic pop
#endif
