# Long black-box runs of the real programs.
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
if(TARGET quorlsmd)
  add_dependencies(${name}_tests quorlsmd)
endif()
