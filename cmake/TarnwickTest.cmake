# tarnwick_add_test(NAME SOURCES a.cpp ... LIBS lib ... LABELS unit|db|page|net|e2e ... [FIREBIRD] [GUI])
#   FIREBIRD: the test needs the private Firebird server that the "firebird" fixture starts;
#             it finds it through TARNWICK_TEST_FB_DIR (files "port" and "sysdba.password").
#   GUI:      the test shows widgets or pages; it runs on the offscreen platform.
function(tarnwick_add_test name)
    cmake_parse_arguments(T "FIREBIRD;GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(env
        "QT_QPA_PLATFORM=offscreen"
        "QTWEBENGINE_DISABLE_SANDBOX=1"
        "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox --disable-background-networking --disable-component-update --disable-sync"
        "TARNWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "TARNWICK_BUILD_DIR=${PROJECT_BINARY_DIR}")
    if(T_FIREBIRD)
        list(APPEND env "TARNWICK_TEST_FB_DIR=${PROJECT_BINARY_DIR}/test-firebird")
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED firebird RESOURCE_LOCK firebird-db)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
endfunction()
