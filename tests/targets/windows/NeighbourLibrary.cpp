// A DLL that a Windows build ships beside its binary, inside its bundle, and imports.
extern "C" __declspec (dllexport) int marrowickNeighbourAnswer()
{
    return 42;
}
