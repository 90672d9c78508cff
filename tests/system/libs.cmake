# Long black-box runs of the real programs.
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
if(TARGET quorlfspd)
  add_dependencies(${name}_tests quorlfspd)
endif()
