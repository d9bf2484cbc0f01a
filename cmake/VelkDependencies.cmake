# Every library comes from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
find_package(simdjson REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(OpenSSL REQUIRED)

# cpp-httplib serves the substitute service and the in-test servers.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(velk_httplib INTERFACE)
target_include_directories(velk_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(velk_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(velk_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# Debian's cpp-httplib is a compiled library, not header-only: link it, with the feature
# macros it was built with.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(velk_httplib INTERFACE PkgConfig::CPP_HTTPLIB)

# Shared photos: libvips for thumbnails with shrink-on-load and JPEG encoding, libheif for
# decoding a HEIC/HEIF image as stored (libvips always applies its rotation boxes).
if(NOT TARGET PkgConfig::VIPS)
  pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
endif()
if(NOT TARGET PkgConfig::HEIF)
  pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
endif()

# The file tree as a mount point: libfuse3's high-level API.
if(NOT TARGET PkgConfig::FUSE3)
  pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
endif()

# The share sheet: Qt Quick. Found here so that every folder (the executable in share/, the
# sheet in share/sheet/, its tests) sees the same imported targets.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Qml Quick Test)
