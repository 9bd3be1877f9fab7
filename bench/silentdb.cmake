# A center database that goes silent in the middle of a fetch: how long the read holds the calling
# thread, and how soon after the host returns the retry has both lists again. The benchmark's own
# Firebird server (see centerdb.cmake) sits behind the loopback proxy of the database tests.
if(TARGET tarnwick_centerdb AND TARGET tarnwick-democenter)
    add_executable(bench_silentdb ${CMAKE_CURRENT_LIST_DIR}/bench_silentdb.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_centerdb_env.h
                                  ${PROJECT_SOURCE_DIR}/tests/centerdb/stallproxy.h)
    target_include_directories(bench_silentdb PRIVATE ${PROJECT_SOURCE_DIR}/tests/centerdb)
    target_link_libraries(bench_silentdb PRIVATE tarnwick_centerdb Qt6::Network benchmark::benchmark)
    target_compile_definitions(bench_silentdb PRIVATE TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               TARNWICK_DEMOCENTER="$<TARGET_FILE:tarnwick-democenter>")
    add_dependencies(bench_silentdb tarnwick-democenter)
endif()
