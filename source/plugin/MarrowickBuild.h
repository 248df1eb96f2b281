#pragma once

#ifndef MARROWICK_INSTRUMENT
 #error "MARROWICK_INSTRUMENT must be set by the build: 1 for Marrowick Instrument, 0 for Marrowick Audio"
#endif

namespace quarn
{
/** The one compile-time switch between the two plug-ins: true in Marrowick Instrument,
    false in Marrowick Audio. Every difference between the two builds is decided by it. */
constexpr bool isInstrumentBuild = MARROWICK_INSTRUMENT != 0;
} // namespace quarn
