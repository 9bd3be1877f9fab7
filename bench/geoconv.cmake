# TGeoConv against PROJ on the same pipeline (Bessel KATEC -> WGS84 geographic).
pkg_check_modules(PROJ_BENCH REQUIRED IMPORTED_TARGET proj)
add_executable(bench_geoconv ${CMAKE_CURRENT_LIST_DIR}/bench_geoconv.cpp)
target_link_libraries(bench_geoconv PRIVATE tarnwick_geo benchmark::benchmark PkgConfig::PROJ_BENCH)
set_target_properties(bench_geoconv PROPERTIES AUTOMOC OFF)
