# The black-box tests start the built quorld and quorliod; the protocol
# tests link the daemon's library.
add_dependencies(${name}_tests quorld quorliod)
target_link_libraries(${name}_tests PRIVATE quorliod_lib)
# The fuzz entry points, for the corpus replays and the seeded fuzz tests.
target_link_libraries(${name}_tests PRIVATE quorl_fuzz_iod)
