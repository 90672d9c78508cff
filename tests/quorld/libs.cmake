# Black-box tests of the central daemon: they start the built quorld.
add_dependencies(${name}_tests quorld)
