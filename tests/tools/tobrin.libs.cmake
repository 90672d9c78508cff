# The LED front end's tests run the built program.
add_dependencies(${name}_tests tobrin)
