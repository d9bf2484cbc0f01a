# The file provider: catalog() against a bare simdjson walk, working-set enumeration per
# item, and a large download's memory and speed against curl.
add_executable(velk_files_catalog_bench files_catalog_bench.cpp)
target_link_libraries(velk_files_catalog_bench PRIVATE velk_files velk_common_linux)
velk_target_warnings(velk_files_catalog_bench)

add_executable(velk_files_download_bench files_download_bench.cpp)
target_link_libraries(velk_files_download_bench PRIVATE velk_files velk_common_linux velk_test_support)
velk_target_warnings(velk_files_download_bench)

# The reference of bench/files_serve_bench.sh: a bare simdjson walk of a whole file.
add_executable(velk_json_walk json_walk.cpp)
target_link_libraries(velk_json_walk PRIVATE simdjson::simdjson)
velk_target_warnings(velk_json_walk)

# The floor of bench/mount_bench.sh: a FUSE file system answering listings from memory.
add_executable(velk_fuse_floor fuse_floor.cpp)
target_link_libraries(velk_fuse_floor PRIVATE PkgConfig::FUSE3)
velk_target_warnings(velk_fuse_floor)
