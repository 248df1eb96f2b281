#pragma once

namespace testkit
{
/** This process's resident memory in MB, as /proc/self/statm reports it (0 if unreadable). */
double residentMegabytes();
} // namespace testkit
