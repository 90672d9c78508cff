# The installed configuration files are read by the switch daemon's session
# and the shared trace writer.
target_link_libraries(${name}_tests PRIVATE quorlsmd_lib)
