// A build that declares a function it never defines: it links, as a shared library may leave
// symbols for the loader, and the loader then refuses it. The commonest broken build on Linux.
namespace brokenkit
{
struct Reverb
{
    static float process (const float* samples, int count); // declared, never defined
};
} // namespace brokenkit

extern "C" __attribute__ ((visibility ("default"))) void* GetPluginFactory()
{
    static const float silence[1] {};
    brokenkit::Reverb::process (silence, 1);
    return nullptr;
}
