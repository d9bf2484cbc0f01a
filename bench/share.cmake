# Share extension: previews and HEIC conversion against the libvips and libheif tools, and
# the peak memory of a 20-photo share.
add_executable(velk_share_bench share_bench.cpp)
target_link_libraries(velk_share_bench PRIVATE velk_share velk_share_images_vips PkgConfig::VIPS)
velk_target_warnings(velk_share_bench)
add_dependencies(velk_share_bench VelkMacShare)
