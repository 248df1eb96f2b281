# The shared UI kit does not depend on the build switch: it compiles once for both builds.
file(GLOB_RECURSE MARROWICK_UI_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/ui/*.cpp")

if(MARROWICK_UI_SOURCES)
    add_library(marrowick_ui STATIC ${MARROWICK_UI_SOURCES})
    target_include_directories(marrowick_ui PUBLIC "${CMAKE_SOURCE_DIR}/source")
    target_link_libraries(marrowick_ui PUBLIC marrowick_juce)
else()
    add_library(marrowick_ui INTERFACE)
    target_include_directories(marrowick_ui INTERFACE "${CMAKE_SOURCE_DIR}/source")
endif()
