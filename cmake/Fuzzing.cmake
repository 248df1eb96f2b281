# The state-chunk fuzzer. libFuzzer comes with clang, so this needs a build of its own:
# tools/run-fuzz.sh configures one with clang and runs the fuzzer for a bounded time.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MARROWICK_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
endif()

add_executable(marrowick_state_fuzzer "${CMAKE_SOURCE_DIR}/tests/fuzz/StateChunkFuzzer.cpp")
target_link_libraries(marrowick_state_fuzzer PRIVATE marrowick_core_Audio)
target_link_options(marrowick_state_fuzzer PRIVATE -fsanitize=fuzzer)
