# set_quorl: registers the console with the hardware server (and with -d
# deregisters it). Uses the hardware-server message and the trace writer.
add_executable(set_quorl ${CMAKE_CURRENT_LIST_DIR}/SetQuorlMain.cpp)
target_link_libraries(set_quorl PRIVATE quorlcommon)
