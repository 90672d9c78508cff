# plaxet: the set-uid wrapper of the switch-name script. The script path is a
# build setting (the console's path by default). The tests build a copy that
# runs a script from a folder of the build tree, so that a root-owned set-uid
# copy can be run against the test script.
set(QUORL_PLAXET_SCRIPT "" CACHE STRING
    "Script the set-uid wrapper runs (empty: /opt/qwt/bin/plaxet.bash)")
add_executable(plaxet ${CMAKE_CURRENT_SOURCE_DIR}/plaxet/plaxet.cpp)
target_link_libraries(plaxet PRIVATE quorlcommon)
if(QUORL_PLAXET_SCRIPT)
  target_compile_definitions(plaxet PRIVATE QUORL_PLAXET_SCRIPT="${QUORL_PLAXET_SCRIPT}")
endif()

if(QUORL_BUILD_TESTS)
  add_executable(plaxet_test_copy ${CMAKE_CURRENT_SOURCE_DIR}/plaxet/plaxet.cpp)
  target_link_libraries(plaxet_test_copy PRIVATE quorlcommon)
  target_compile_definitions(plaxet_test_copy PRIVATE
    QUORL_PLAXET_SCRIPT="${PROJECT_BINARY_DIR}/plaxet-root/plaxet.bash")
endif()
