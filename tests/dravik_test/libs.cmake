# The test shell's client object and readers, tested against the simulator.
target_link_libraries(${name}_tests PRIVATE dravik_test_lib)
