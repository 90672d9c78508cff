target_link_libraries(${name} PRIVATE quorlsmd_lib)
if(TARGET quorl_test_support)
  target_link_libraries(${name} PRIVATE quorl_test_support)
endif()
