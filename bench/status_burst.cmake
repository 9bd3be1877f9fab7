# The status bar during a link burst: 100,000 rider lines over loopback, handled with and without the
# status bar fed and written. Run it under QT_QPA_PLATFORM=offscreen.
if(TARGET tarnwick_app AND TARGET tarnwick_democenter_lib)
    add_executable(bench_status_burst ${CMAKE_CURRENT_LIST_DIR}/bench_status_burst.cpp)
    target_link_libraries(bench_status_burst PRIVATE tarnwick_app tarnwick_democenter_lib Qt6::Widgets)
    set_target_properties(bench_status_burst PROPERTIES AUTOMOC OFF)
endif()
