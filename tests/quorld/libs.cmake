# Black-box tests of the central daemon: they start the built quorld.
add_dependencies(${name}_tests quorld)
# The in-process tests of single handlers link the daemon's library.
target_link_libraries(${name}_tests PRIVATE quorld_lib)
# The fuzz entry points, for the corpus replays and the seeded fuzz tests.
target_link_libraries(${name}_tests PRIVATE quorl_fuzz_quorld)
