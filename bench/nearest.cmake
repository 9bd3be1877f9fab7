# The nearest riders to a shop after one rider line over ten thousand riders, and the trails'
# memory after an hour of lines.
if(TARGET tarnwick_map)
    add_executable(bench_nearest ${CMAKE_CURRENT_LIST_DIR}/bench_nearest.cpp)
    target_link_libraries(bench_nearest PRIVATE tarnwick_map benchmark::benchmark)
    set_target_properties(bench_nearest PROPERTIES AUTOMOC OFF)
endif()
