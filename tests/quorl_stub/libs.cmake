# The stub's tests run the built program against a scripted central daemon
# and, in the system cases, against the real quorld and the simulator.
add_dependencies(${name}_tests quorl_stub)
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
# The decoders are also tested on their own.
target_link_libraries(${name}_tests PRIVATE quorl_stub_lib)
