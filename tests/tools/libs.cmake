# Each tool's tests name the libraries they link in tests/tools/<tool>.libs.cmake.
file(GLOB TOOL_TEST_LIBS ${CMAKE_CURRENT_LIST_DIR}/*.libs.cmake)
foreach(libs IN LISTS TOOL_TEST_LIBS)
  include(${libs})
endforeach()
