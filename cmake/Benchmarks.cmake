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

    # Instructions per block under callgrind: run through benchmarks/block-instructions.sh.
    add_executable(marrowick_${lower}_block_instructions "${CMAKE_SOURCE_DIR}/benchmarks/BlockInstructions.cpp")
    target_include_directories(marrowick_${lower}_block_instructions PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(marrowick_${lower}_block_instructions PRIVATE marrowick_core_${variant} marrowick_test_support)
    add_dependencies(marrowick_${lower}_block_instructions ${MARROWICK_TEST_TARGETS})
endforeach()

# Loading is the same code in both builds: its figures come from the effect build.
add_executable(marrowick_lifecycle_benchmark "${CMAKE_SOURCE_DIR}/benchmarks/LifecycleBenchmark.cpp")
target_include_directories(marrowick_lifecycle_benchmark PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(marrowick_lifecycle_benchmark PRIVATE
    marrowick_core_Audio marrowick_test_support benchmark::benchmark)
add_dependencies(marrowick_lifecycle_benchmark ${MARROWICK_TEST_TARGETS})

# A block's round trip to a helper process: the isolation layer alone, no framework code.
add_executable(marrowick_block_exchange_benchmark "${CMAKE_SOURCE_DIR}/benchmarks/BlockExchangeBenchmark.cpp")
target_link_libraries(marrowick_block_exchange_benchmark PRIVATE marrowick_isolation benchmark::benchmark)

# What a target run in a helper process costs against one in the host's (the effect build).
add_executable(marrowick_isolation_benchmark "${CMAKE_SOURCE_DIR}/benchmarks/IsolationBenchmark.cpp")
target_include_directories(marrowick_isolation_benchmark PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(marrowick_isolation_benchmark PRIVATE marrowick_core_Audio marrowick_test_support)
add_dependencies(marrowick_isolation_benchmark ${MARROWICK_TEST_TARGETS} marrowick_helper) # beside it, in the build folder

# What starting and ending a helper costs the host: the worst audio block around a start (by
# fork() against posix_spawn), and ending a target whose helper gdb holds (the effect build).
add_executable(marrowick_helper_process_benchmark "${CMAKE_SOURCE_DIR}/benchmarks/HelperProcessBenchmark.cpp")
target_include_directories(marrowick_helper_process_benchmark PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(marrowick_helper_process_benchmark PRIVATE marrowick_core_Audio marrowick_test_support)
add_dependencies(marrowick_helper_process_benchmark ${MARROWICK_TEST_TARGETS} marrowick_helper) # beside it, in the build folder
