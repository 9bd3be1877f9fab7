# Old rider positions: the sweep over ten thousand riders, and the reload that times them all.
if(TARGET tarnwick_map)
    add_executable(bench_stale ${CMAKE_CURRENT_LIST_DIR}/bench_stale.cpp)
    target_link_libraries(bench_stale PRIVATE tarnwick_map benchmark::benchmark)
    set_target_properties(bench_stale PROPERTIES AUTOMOC OFF)
endif()
