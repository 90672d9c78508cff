# Starts the real quorld, quorliod and the hardware-server simulator through
# the test support's launchers.
if(TARGET quorl_test_support)
  target_link_libraries(quorliod_bench PRIVATE quorl_test_support)
  add_dependencies(quorliod_bench quorld quorliod)
endif()
