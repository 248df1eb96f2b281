# What runs a target in a helper process of ours: shared memory, the wake-ups between the two
# processes, starting and watching the helper. Plain POSIX and the standard library, no
# framework code, so that the helper side and its tests stay small; it is the same for both
# builds and compiles once.
find_package(Threads REQUIRED)

file(GLOB MARROWICK_ISOLATION_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/isolation/*.cpp")

add_library(marrowick_isolation STATIC ${MARROWICK_ISOLATION_SOURCES})
target_include_directories(marrowick_isolation PUBLIC "${CMAKE_SOURCE_DIR}/source")
target_link_libraries(marrowick_isolation
    PUBLIC Threads::Threads
    PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
