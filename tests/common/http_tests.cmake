# Request paths, the request builder and the libcurl client, against real servers on loopback.
velk_add_test_executable(velk_http_tests
  SOURCES
    service_paths_test.cpp
    request_test.cpp
    curl_http_client_test.cpp
  LIBRARIES velk_common_linux)
