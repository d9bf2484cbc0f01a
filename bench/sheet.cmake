# The share sheet's first frame against a minimal Qt Quick program drawing a window of the
# same kind once (velk_sheet_floor), offscreen and in a real window under Xvfb.
find_package(Qt6 REQUIRED COMPONENTS Gui Quick)
add_executable(velk_sheet_floor ${CMAKE_CURRENT_LIST_DIR}/sheet_floor.cpp)
qt_add_resources(velk_sheet_floor velk_sheet_floor_qml PREFIX /velk/floor BASE ${CMAKE_CURRENT_LIST_DIR}
  FILES ${CMAKE_CURRENT_LIST_DIR}/Floor.qml)
target_link_libraries(velk_sheet_floor PRIVATE Qt6::Gui Qt6::Quick)
velk_target_warnings(velk_sheet_floor)

add_executable(velk_sheet_bench ${CMAKE_CURRENT_LIST_DIR}/sheet_bench.cpp)
velk_target_warnings(velk_sheet_bench)
# A real PNG picture for each voice: the share's own icon.
target_compile_definitions(velk_sheet_bench PRIVATE
  VELK_BENCH_AVATAR="${PROJECT_SOURCE_DIR}/share/desktop/icons/app.velk.mac.share-48.png")
add_dependencies(velk_sheet_bench velk_sheet_floor VelkMacShare velk-contract)
