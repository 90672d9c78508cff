target_link_libraries(${name}_tests PRIVATE quorlfspd_lib)
# The fuzz entry points, for the corpus replays and the seeded fuzz tests.
target_link_libraries(${name}_tests PRIVATE quorl_fuzz_fspd)
# The trace golden test starts the built quorld and quorlfspd.
add_dependencies(${name}_tests quorld quorlfspd)
