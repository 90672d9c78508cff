# The wrapper's tests run the built program and its test copy.
add_dependencies(${name}_tests plaxet plaxet_test_copy)
