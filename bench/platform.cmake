# The settings suite at scale: reads and tag saves with 1,000,000 known identifiers against an
# empty suite, and the whole-file rewrite a one-file suite would pay per save.
add_executable(velk_settings_bench ${CMAKE_CURRENT_LIST_DIR}/settings_read_bench.cpp)
target_link_libraries(velk_settings_bench PRIVATE velk_files velk_common_linux velk_test_support)
velk_target_warnings(velk_settings_bench)
