# Decodes with the switch daemon's library; the burst starts simulated
# switches through the test support's launcher.
target_link_libraries(${name} PRIVATE quorlsmd_lib)
if(TARGET quorl_test_support)
  target_link_libraries(${name} PRIVATE quorl_test_support)
endif()
