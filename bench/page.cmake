# How long the map page takes to take and draw 30,000 shop markers in Qt WebEngine. Run it under
# QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
if(TARGET tarnwick_map AND TARGET tarnwick_democenter_lib)
    add_executable(bench_page_markers ${CMAKE_CURRENT_SOURCE_DIR}/bench_page_markers.cpp)
    target_link_libraries(bench_page_markers PRIVATE tarnwick_map tarnwick_democenter_lib benchmark::benchmark
                                                     Qt6::Widgets)
endif()
