target_link_libraries(${name}_tests PRIVATE switch_sim_lib)
