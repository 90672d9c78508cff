target_link_libraries(${name}_tests PRIVATE quorlfspd_lib)
