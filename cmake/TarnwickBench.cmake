# tarnwick_add_bench(NAME SOURCES a.cpp ... LIBS lib ... [INCLUDES dir ...] [DEMOCENTER])
#   A benchmark executable; built with the project, never run by the test suite.
#   DEMOCENTER: the benchmark starts tarnwick-democenter (and scripts/firebird-server) itself; it gets
#               their paths as TARNWICK_DEMOCENTER and TARNWICK_SOURCE_DIR and is built after it.
function(tarnwick_add_bench name)
    cmake_parse_arguments(B "DEMOCENTER" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS})
    target_include_directories(${name} PRIVATE ${B_INCLUDES})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    if(B_DEMOCENTER)
        target_compile_definitions(${name} PRIVATE TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                   TARNWICK_DEMOCENTER="$<TARGET_FILE:tarnwick-democenter>")
        add_dependencies(${name} tarnwick-democenter)
    endif()
endfunction()
