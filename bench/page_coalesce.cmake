# Statements per second into the map page: one runJavaScript per statement against MapBrowser's
# coalesced batches. Run it under QT_QPA_PLATFORM=offscreen with the WebEngine flags that
# cmake/TarnwickTest.cmake sets.
if(TARGET tarnwick_map AND TARGET tarnwick_democenter_lib)
    add_executable(bench_page_coalesce ${CMAKE_CURRENT_SOURCE_DIR}/bench_page_coalesce.cpp)
    target_link_libraries(bench_page_coalesce PRIVATE tarnwick_map tarnwick_democenter_lib benchmark::benchmark
                                                      Qt6::Widgets)
endif()
