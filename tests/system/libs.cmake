# Long black-box runs of the real programs.
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
if(TARGET quorlsmd)
  add_dependencies(${name}_tests quorlsmd)
endif()
# The clean-up test runs one suite through ctest in a private temporary folder.
target_compile_definitions(${name}_tests PRIVATE QUORL_CTEST="${CMAKE_CTEST_COMMAND}")
