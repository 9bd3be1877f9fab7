# The center link against a misbehaving line server: a ZM6381 flood at full speed, and 300 ZM6307 in
# one burst against the demo center's large data set in a private Firebird. Run it under
# QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
if(TARGET tarnwick_app AND TARGET tarnwick_democenter_lib AND TARGET tarnwick-democenter)
    add_executable(bench_link_hostile ${CMAKE_CURRENT_LIST_DIR}/bench_link_hostile.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/bench_centerdb_env.h)
    target_link_libraries(bench_link_hostile PRIVATE tarnwick_app tarnwick_democenter_lib Qt6::Widgets)
    target_compile_definitions(bench_link_hostile PRIVATE TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               TARNWICK_DEMOCENTER="$<TARGET_FILE:tarnwick-democenter>")
    add_dependencies(bench_link_hostile tarnwick-democenter)
    set_target_properties(bench_link_hostile PROPERTIES AUTOMOC OFF)
endif()
