# The Linux side of the shared contract: settings suite, group container, session stores,
# service address, file manager and languages, on real files in temporary folders.
velk_add_test_executable(velk_platform_tests
  SOURCES
    contract_test.cpp
    file_system_test.cpp
    languages_test.cpp
    session_test.cpp
    settings_test.cpp
  LIBRARIES velk_common_linux PkgConfig::SQLITE)

# The Secret Service store against a real gnome-keyring daemon on a private D-Bus session
# bus, with a throwaway home so that no real keyring is touched.
add_executable(velk_secret_service_tests secret_service_test.cpp)
target_link_libraries(velk_secret_service_tests PRIVATE velk_common_linux velk_secret_service velk_test_support GTest::gtest)
velk_target_warnings(velk_secret_service_tests)
find_program(VELK_DBUS_RUN_SESSION dbus-run-session)
find_program(VELK_GNOME_KEYRING_DAEMON gnome-keyring-daemon)
if(VELK_DBUS_RUN_SESSION AND VELK_GNOME_KEYRING_DAEMON)
  add_test(NAME SecretServiceStore.AgainstGnomeKeyring
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/run_with_keyring.sh"
            "${VELK_DBUS_RUN_SESSION}" "${VELK_GNOME_KEYRING_DAEMON}"
            "$<TARGET_FILE:velk_secret_service_tests>")
else()
  add_test(NAME SecretServiceStore.AgainstGnomeKeyring
    COMMAND "$<TARGET_FILE:velk_secret_service_tests>")
endif()
set_tests_properties(SecretServiceStore.AgainstGnomeKeyring PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
  ENVIRONMENT "VELK_MODULE_DIR=${VELK_MODULE_OUTPUT_DIR}")

