# Settings reads of a large suite, against parsing the suite per read.
add_executable(velk_settings_bench ${CMAKE_CURRENT_LIST_DIR}/settings_read_bench.cpp)
target_link_libraries(velk_settings_bench PRIVATE velk_common_linux)
velk_target_warnings(velk_settings_bench)
