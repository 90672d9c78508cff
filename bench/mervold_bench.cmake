# Starts the real mervold and the hardware-server simulator through the test
# support's launchers; formats lines with the daemon's own trace manager.
if(TARGET quorl_test_support AND TARGET mervold_lib)
  target_link_libraries(mervold_bench PRIVATE quorl_test_support mervold_lib)
  add_dependencies(mervold_bench mervold)
endif()
