// A library with the module entry points of a VST3 plug-in but without its factory.
extern "C" __attribute__ ((visibility ("default"))) bool ModuleEntry (void*)
{
    return true;
}

extern "C" __attribute__ ((visibility ("default"))) bool ModuleExit()
{
    return true;
}
