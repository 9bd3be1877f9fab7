# Splitting and dispatch of link lines, bare and through the framer from raw bytes.
add_executable(bench_link_split ${CMAKE_CURRENT_LIST_DIR}/bench_link_split.cpp)
target_link_libraries(bench_link_split PRIVATE tarnwick_link benchmark::benchmark)
set_target_properties(bench_link_split PROPERTIES AUTOMOC OFF)
