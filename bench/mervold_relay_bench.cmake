# Starts two mervolds as two consoles of the hardware-server simulator.
if(TARGET quorl_test_support AND TARGET mervold_lib)
  target_link_libraries(mervold_relay_bench PRIVATE quorl_test_support mervold_lib)
  target_include_directories(mervold_relay_bench PRIVATE ${PROJECT_SOURCE_DIR}/hdwr_svr/include)
  add_dependencies(mervold_relay_bench mervold)
endif()
