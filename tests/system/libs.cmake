# Long black-box runs of the real programs.
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
if(TARGET quorl_stub)
  add_dependencies(${name}_tests quorl_stub)
endif()
