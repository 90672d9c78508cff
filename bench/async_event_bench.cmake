target_link_libraries(${name} PRIVATE quorltopod_lib)
