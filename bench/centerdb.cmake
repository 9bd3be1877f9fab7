# The rider and shop reads of the center database on the demo center's large data set (10,002 riders,
# 30,000 shops) over loopback, against a bare fetch of the same rows. The benchmark starts its own
# Firebird server with scripts/firebird-server and fills it with tarnwick-democenter init-db --scale.
if(TARGET tarnwick_centerdb AND TARGET tarnwick-democenter)
    add_executable(bench_centerdb ${CMAKE_CURRENT_LIST_DIR}/bench_centerdb.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_centerdb_env.h)
    target_link_libraries(bench_centerdb PRIVATE tarnwick_centerdb benchmark::benchmark)
    target_compile_definitions(bench_centerdb PRIVATE TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               TARNWICK_DEMOCENTER="$<TARGET_FILE:tarnwick-democenter>")
    add_dependencies(bench_centerdb tarnwick-democenter)
endif()
# The list loads of the same benchmark fill the rider and shop lists from that database.
if(TARGET bench_centerdb AND TARGET tarnwick_map)
    target_link_libraries(bench_centerdb PRIVATE tarnwick_map)
endif()
