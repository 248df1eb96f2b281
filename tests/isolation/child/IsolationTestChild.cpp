// Plays the helper's side for the helper-process tests: what it does is named by its first
// argument.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto number = argc > 2 ? std::atoi (argv[2]) : 0;

    if (mode == "exit")
        return number;

    if (mode == "raise")
    {
        ::signal (number, SIG_DFL);
        ::raise (number);
    }

    if (mode == "sleep")
    {
        for (;;)
            ::pause();
    }

    return 64;
}
