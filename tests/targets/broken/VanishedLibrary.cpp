// The library MissingLibrary links: built where no loader looks, so it is missing when the
// build is loaded.
extern "C" __attribute__ ((visibility ("default"))) int marrowickVanishedHelper()
{
    return 1;
}
