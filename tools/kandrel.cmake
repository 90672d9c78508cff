# kandrel: the VPD report command. Everything but the main file goes into
# kandrel_lib so the tests can link it.
set(KANDREL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/kandrel)
file(GLOB KANDREL_SOURCES CONFIGURE_DEPENDS ${KANDREL_DIR}/*.cpp)
list(REMOVE_ITEM KANDREL_SOURCES ${KANDREL_DIR}/KandrelMain.cpp)
add_library(kandrel_lib STATIC ${KANDREL_SOURCES})
target_include_directories(kandrel_lib PUBLIC ${KANDREL_DIR})
target_link_libraries(kandrel_lib PUBLIC quorlcommon hwservrcomm bpccmd)

add_executable(kandrel ${KANDREL_DIR}/KandrelMain.cpp)
target_link_libraries(kandrel PRIVATE kandrel_lib)
