/*
 * Reserves the note-release buffer at construction.
 */
#include "SentNotes.h"

namespace quarn::hosting
{
namespace
{
    // All 16 * 128 note-offs, 9 buffered bytes each, take 18432.
    constexpr size_t releaseMidiBytes = 32768;
} // namespace

SentNotes::SentNotes()
{
    releaseMidi.ensureSize (releaseMidiBytes);
}
} // namespace quarn::hosting
