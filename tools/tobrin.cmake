# tobrin: the LED command front end, linked with the LED command library.
add_executable(tobrin ${CMAKE_CURRENT_SOURCE_DIR}/tobrin/tobrin.cpp)
target_link_libraries(tobrin PRIVATE ledcmd)
