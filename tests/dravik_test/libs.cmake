# The test shell's client object and readers, tested against the simulator.
target_link_libraries(${name}_tests PRIVATE dravik_test_lib)
# The libFuzzer harness over the reassembly and both decoders (clang only):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORL_BUILD_BENCH=OFF \
#     -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
#   cmake --build build-fuzz --target dravik_reply_fuzz
#   build-fuzz/tests/dravik_reply_fuzz -max_total_time=25 -max_len=4096
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(dravik_reply_fuzz ${PROJECT_SOURCE_DIR}/tests/fuzz/dravik_reply_fuzz.cpp)
  target_include_directories(dravik_reply_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(dravik_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(dravik_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(dravik_reply_fuzz PRIVATE dravik_test_lib)
endif()
