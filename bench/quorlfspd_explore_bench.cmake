# Runs the real quorlfspd with quorld and the simulator through the test
# launchers.
if(TARGET quorl_test_support)
  target_link_libraries(quorlfspd_explore_bench PRIVATE quorl_test_support)
  add_dependencies(quorlfspd_explore_bench quorlfspd quorld)
endif()
