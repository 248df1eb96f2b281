// A module whose entry point refuses to start, as one does whose own set-up failed.
extern "C" __attribute__ ((visibility ("default"))) bool ModuleEntry (void*)
{
    return false;
}

extern "C" __attribute__ ((visibility ("default"))) bool ModuleExit()
{
    return true;
}

extern "C" __attribute__ ((visibility ("default"))) void* GetPluginFactory()
{
    return nullptr;
}
