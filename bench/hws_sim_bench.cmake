# Starts the hardware-server simulator through the test support's launcher.
if(TARGET quorl_test_support)
  target_link_libraries(hws_sim_bench PRIVATE quorl_test_support)
endif()
