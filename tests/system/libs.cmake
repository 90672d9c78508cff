# Long black-box runs of the real programs.
if(TARGET quorld)
  add_dependencies(${name}_tests quorld)
endif()
if(TARGET quorltopod)
  add_dependencies(${name}_tests quorltopod)
endif()
