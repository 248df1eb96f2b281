# Speed is measured here, never in tests: one benchmark program per build, since each links
# its build's processor code. Run them from a Release build for figures worth quoting.
find_package(benchmark REQUIRED)

foreach(variant Instrument Audio)
    string(TOLOWER ${variant} lower)
    add_executable(marrowick_${lower}_benchmark "${CMAKE_SOURCE_DIR}/benchmarks/BlockBenchmark.cpp")
    target_include_directories(marrowick_${lower}_benchmark PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(marrowick_${lower}_benchmark PRIVATE
        marrowick_core_${variant} marrowick_test_support benchmark::benchmark)
    add_dependencies(marrowick_${lower}_benchmark ${MARROWICK_TEST_TARGETS})
endforeach()
