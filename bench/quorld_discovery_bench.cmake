# Starts the real quorld and the hardware-server simulator through the test
# support's launchers.
if(TARGET quorl_test_support)
  target_link_libraries(quorld_discovery_bench PRIVATE quorl_test_support)
  add_dependencies(quorld_discovery_bench quorld)
endif()
