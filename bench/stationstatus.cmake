# The status bar's bookkeeping: what each link line costs it, and what the window's timer costs.
if(TARGET tarnwick_app)
    add_executable(bench_stationstatus ${CMAKE_CURRENT_LIST_DIR}/bench_stationstatus.cpp)
    target_link_libraries(bench_stationstatus PRIVATE tarnwick_app benchmark::benchmark)
    set_target_properties(bench_stationstatus PROPERTIES AUTOMOC OFF)
endif()
