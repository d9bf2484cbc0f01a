# Notification extension: reply shaping growth (1 MiB vs 8 MiB), and a process runner that
# bench/notify_end_to_end.sh uses to time VelkMacNotify against curl on the same stream.
add_executable(velk_notify_shaping_bench ${CMAKE_CURRENT_LIST_DIR}/notify_shaping_bench.cpp)
target_link_libraries(velk_notify_shaping_bench PRIVATE velk_notify)
velk_target_warnings(velk_notify_shaping_bench)

add_executable(velk_notify_run_bench ${CMAKE_CURRENT_LIST_DIR}/notify_run_bench.cpp)
velk_target_warnings(velk_notify_run_bench)
add_dependencies(velk_notify_run_bench VelkMacNotify)
