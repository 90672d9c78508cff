target_link_libraries(${name}_tests PRIVATE quorlsmd_lib)
# The fuzz entry points, for the corpus replays and the seeded fuzz tests.
target_link_libraries(${name}_tests PRIVATE quorl_fuzz_smd)
