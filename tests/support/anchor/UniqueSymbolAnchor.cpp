// A tiny library that the test programs open before any target, standing in for what the
// plug-in's own module does in a host: binding the standard library's unique symbols (here
// std::piecewise_construct and the tag of std::make_shared, which GCC emits as STB_GNU_UNIQUE).
// The loader registers each unique symbol with the first library that binds it and never
// unloads that library; a host loading Marrowick's module registers them with it. A test
// program links our code statically instead and binds none, so without this the first target
// it opened would register them and stay loaded for good, unlike in a host.

#include <map>
#include <memory>
#include <tuple>

extern "C" __attribute__ ((visibility ("default"))) int marrowickTestAnchor()
{
    std::map<int, int> values;
    values.emplace (std::piecewise_construct, std::forward_as_tuple (1), std::forward_as_tuple (2));
    return *std::make_shared<int> ((int) values.size());
}

// An optimised build inlines the use above and emits no std::piecewise_construct; its address
// is what makes this library define it in every build type.
extern "C" __attribute__ ((visibility ("default"))) const void* marrowickTestAnchorPiecewise()
{
    return &std::piecewise_construct;
}
