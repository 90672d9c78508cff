target_link_libraries(${name}_tests PRIVATE mervold_lib)
# The black-box tests start the daemon; build it before them.
add_dependencies(${name}_tests mervold)
