# Runs the built kandrel on a generated database and counts its opens with
# strace.
if(TARGET kandrel)
  add_dependencies(kandrel_bench kandrel)
  target_compile_definitions(kandrel_bench PRIVATE
    KANDREL_PROGRAM="$<TARGET_FILE:kandrel>" QUORL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
