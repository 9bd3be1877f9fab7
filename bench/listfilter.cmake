# The search over the lists: refiltering ten thousand riders per keystroke, and link updates with
# the filter attached.
if(TARGET tarnwick_map)
    add_executable(bench_listfilter ${CMAKE_CURRENT_LIST_DIR}/bench_listfilter.cpp)
    target_link_libraries(bench_listfilter PRIVATE tarnwick_map benchmark::benchmark)
    set_target_properties(bench_listfilter PROPERTIES AUTOMOC OFF)
endif()
