# The VPD database and report tests link the report command's library and run
# the built command.
target_link_libraries(${name}_tests PRIVATE kandrel_lib)
add_dependencies(${name}_tests kandrel)
