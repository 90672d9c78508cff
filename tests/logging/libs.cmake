target_link_libraries(${name}_tests PRIVATE mervold_lib)
# The black-box tests start the daemon; build it before them.
add_dependencies(${name}_tests mervold)
# The daemon in the resource controller's mode, which its own program never
# switches on; the /proc folder of its parent check can be moved.
add_executable(mervold_vexa ${CMAKE_CURRENT_LIST_DIR}/mervold_vexa_main.cpp)
target_link_libraries(mervold_vexa PRIVATE mervold_lib)
add_dependencies(${name}_tests mervold_vexa)
target_link_libraries(${name}_tests PRIVATE vexa)
