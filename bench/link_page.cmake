# The center link under a burst of 100,000 rider lines, end to end from the demo line server over
# loopback to the demo map page in MapBrowser, against bare dispatch and one page call per line. Run it
# under QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
if(TARGET tarnwick_app AND TARGET tarnwick_democenter_lib)
    add_executable(bench_link_page ${CMAKE_CURRENT_LIST_DIR}/bench_link_page.cpp)
    target_link_libraries(bench_link_page PRIVATE tarnwick_app tarnwick_democenter_lib Qt6::Widgets)
    set_target_properties(bench_link_page PROPERTIES AUTOMOC OFF)
endif()
