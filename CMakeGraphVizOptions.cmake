# What `cmake --graphviz` draws: the layers, the program and the support library, without the
# test, fuzz and benchmark programs and the libraries outside the tree.
set(GRAPHVIZ_GRAPH_NAME "bprom layers")
set(GRAPHVIZ_IGNORE_TARGETS "^test_" "^fuzz_" "^bench_" "GTest" "gtest" "gmock" "bprom_test_support")
set(GRAPHVIZ_EXTERNAL_LIBS OFF)
set(GRAPHVIZ_GENERATE_PER_TARGET OFF)
set(GRAPHVIZ_GENERATE_DEPENDERS OFF)
