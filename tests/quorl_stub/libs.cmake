# The stub's tests run the built program against a scripted central daemon
# and, in the system cases, against the real quorld and the simulator.
add_dependencies(${name}_tests quorl_stub)
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
