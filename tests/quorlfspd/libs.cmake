target_link_libraries(${name}_tests PRIVATE quorlfspd_lib)
# The process tests start the real daemon, the central daemon and the
# hardware-server simulator.
add_dependencies(${name}_tests quorlfspd)
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
