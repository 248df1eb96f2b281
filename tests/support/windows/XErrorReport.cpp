#include "../XErrorReport.h"

namespace testkit
{
// A Windows program speaks to no X server (under Wine, Wine's own driver does, and its errors
// are Wine's): there is no protocol error to report, and none is ever counted.
XErrorReport::XErrorReport() = default;
XErrorReport::~XErrorReport() = default;

int XErrorReport::errorsOutsideTests()
{
    return 0;
}

int XErrorReport::errorsSeen()
{
    return 0;
}
} // namespace testkit
