# Long black-box runs of the real programs: each program they start is built
# before them, so a run never starts a stale one.
foreach(program IN ITEMS quorld quorlsmd quorlfspd quorltopod quorliod mervold quorl_stub set_quorl)
  if(TARGET ${program})
    add_dependencies(${name}_tests ${program})
  endif()
endforeach()
# The clean-up test runs one suite through ctest in a private temporary folder.
target_compile_definitions(${name}_tests PRIVATE QUORL_CTEST="${CMAKE_CTEST_COMMAND}")
