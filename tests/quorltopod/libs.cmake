target_link_libraries(${name}_tests PRIVATE quorltopod_lib)
