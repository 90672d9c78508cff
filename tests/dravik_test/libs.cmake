# The test shell's client object and readers, tested against the simulator.
target_link_libraries(${name}_tests PRIVATE dravik_test_lib)
# The program tests start the built shell.
if(TARGET dravik_test)
  add_dependencies(${name}_tests dravik_test)
endif()
