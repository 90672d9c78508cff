# set_quorl's tests run the built program against the hardware-server simulator.
if(TARGET set_quorl)
  add_dependencies(${name}_tests set_quorl)
endif()
