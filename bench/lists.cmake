# The rider and shop lists without a window: one rider update with its re-sort against a full sort,
# a burst of link lines, and loading ten thousand riders and thirty thousand shops.
if(TARGET tarnwick_map)
    add_executable(bench_lists ${CMAKE_CURRENT_LIST_DIR}/bench_lists.cpp)
    target_link_libraries(bench_lists PRIVATE tarnwick_map benchmark::benchmark)
    set_target_properties(bench_lists PROPERTIES AUTOMOC OFF)
endif()
