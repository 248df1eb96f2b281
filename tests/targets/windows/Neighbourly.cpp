// A Windows build that imports a DLL it ships beside its binary (NeighbourLibrary.cpp): the loader
// finds it only where the host loads the build with its own folder on the search path. It has no
// plug-in to make; once loaded, it says so by giving no factory.
extern "C" __declspec (dllimport) int marrowickNeighbourAnswer();

extern "C" __declspec (dllexport) void* GetPluginFactory()
{
    return marrowickNeighbourAnswer() == 42 ? nullptr : nullptr;
}
