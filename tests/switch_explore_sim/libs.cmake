target_link_libraries(${name}_tests PRIVATE quorlsmd_lib switch_sim_lib)
