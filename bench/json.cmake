# The typed JSON layer against a bare simdjson walk of the same catalog-shaped document.
add_executable(velk_json_bench json_bench.cpp)
target_link_libraries(velk_json_bench PRIVATE velk_common)
velk_target_warnings(velk_json_bench)
