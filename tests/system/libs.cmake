# Long black-box runs of the real programs.
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
if(TARGET quorliod)
  add_dependencies(${name}_tests quorliod)
endif()
