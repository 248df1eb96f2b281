// A build that links a library the system cannot find when it loads the build.
extern "C" int marrowickVanishedHelper();

extern "C" __attribute__ ((visibility ("default"))) void* GetPluginFactory()
{
    return marrowickVanishedHelper() != 0 ? nullptr : nullptr;
}
