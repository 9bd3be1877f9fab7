# tarnwick_add_test(NAME SOURCES a.cpp ... LIBS lib ... LABELS unit|db|page|net|e2e ... [FIREBIRD] [GUI] [STAMPS])
#   FIREBIRD: the test needs the private Firebird server that the "firebird" fixture starts;
#             it finds it through TARNWICK_TEST_FB_DIR (files "port" and "sysdba.password").
#   GUI:      the test shows widgets or pages; it runs on the offscreen platform.
#   STAMPS:   the test reads or writes local time stamps: it runs once more, as NAME_west, in a zone
#             west of UTC, so that a slip in the sign of the zone's offset shows.
# Every test runs in the branches' zone (Asia/Seoul), east of UTC, as the station does.
set(TARNWICK_TEST_ZONE "Asia/Seoul")
set(TARNWICK_TEST_WEST_ZONE "America/New_York")
function(tarnwick_add_test name)
    cmake_parse_arguments(T "FIREBIRD;GUI;STAMPS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(env
        "QT_QPA_PLATFORM=offscreen"
        "QTWEBENGINE_DISABLE_SANDBOX=1"
        "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox --disable-background-networking --disable-component-update --disable-sync"
        "TARNWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "TARNWICK_BUILD_DIR=${PROJECT_BINARY_DIR}")
    set(runs ${name})
    if(T_STAMPS)
        add_test(NAME ${name}_west COMMAND ${name})
        list(APPEND runs ${name}_west)
    endif()
    if(T_FIREBIRD)
        list(APPEND env "TARNWICK_TEST_FB_DIR=${PROJECT_BINARY_DIR}/test-firebird")
        set_tests_properties(${runs} PROPERTIES FIXTURES_REQUIRED firebird RESOURCE_LOCK firebird-db)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env};TZ=${TARNWICK_TEST_ZONE}"
                                            TIMEOUT ${T_TIMEOUT})
    if(T_STAMPS)
        set_tests_properties(${name}_west PROPERTIES LABELS "${T_LABELS}"
                             ENVIRONMENT "${env};TZ=${TARNWICK_TEST_WEST_ZONE}" TIMEOUT ${T_TIMEOUT})
    endif()
endfunction()
