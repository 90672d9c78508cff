# Drives the daemon's request thread in-process and, for the idle run, the
# real quorlfspd with quorld and the simulator through the test launchers.
target_link_libraries(quorlfspd_bench PRIVATE quorlfspd_lib)
if(TARGET quorl_test_support)
  target_link_libraries(quorlfspd_bench PRIVATE quorl_test_support)
  add_dependencies(quorlfspd_bench quorlfspd quorld)
endif()
