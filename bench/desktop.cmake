# The FUSE mount against a local folder: run by hand with
#   cmake --build BUILD --target velk_mount_bench
add_custom_target(velk_mount_bench
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/mount_bench.sh" "${CMAKE_BINARY_DIR}"
  DEPENDS VelkMacFiles velk-service velk-contract
  USES_TERMINAL
  COMMENT "ls -l and cat through the mount against a local copy")
