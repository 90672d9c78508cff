# Small programs that the quorlcommon tests start as child processes: a
# daemon built on NmDaemon::init, and programs with an invalid plug-in type.
add_executable(nmdaemon_init ${dir}/programs/DaemonInitProgram.cpp)
target_link_libraries(nmdaemon_init PRIVATE quorlcommon)
add_executable(nmmsg_seq_default ${dir}/programs/SeqTypeProgram.cpp)
target_link_libraries(nmmsg_seq_default PRIVATE quorlcommon)
add_executable(nmmsg_seq_13 ${dir}/programs/SeqTypeProgram.cpp)
target_link_libraries(nmmsg_seq_13 PRIVATE quorlcommon)
target_compile_definitions(nmmsg_seq_13 PRIVATE PLUGIN_TYPE=13)
add_dependencies(${name}_tests nmdaemon_init nmmsg_seq_default nmmsg_seq_13)
target_compile_definitions(${name}_tests PRIVATE
  NMDAEMON_INIT_PROGRAM="$<TARGET_FILE:nmdaemon_init>"
  NMMSG_SEQ_DEFAULT_PROGRAM="$<TARGET_FILE:nmmsg_seq_default>"
  NMMSG_SEQ_13_PROGRAM="$<TARGET_FILE:nmmsg_seq_13>")
# The fuzz entry points, for the corpus replays and the seeded fuzz tests.
target_link_libraries(${name}_tests PRIVATE quorl_fuzz_common)
