# The Debian package of the three extensions (scripts/package.sh): everything `cmake --install`
# installs, under CPACK_PACKAGING_INSTALL_PREFIX. The developer tools (velk-service,
# velk-contract) have no install rule and stay out of it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk-extensions)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velk")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velk desktop extensions: notifications, files and sharing")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Velk desktop extensions: notifications, files and sharing\n\
Companion programs of the Velk personal assistant. VelkMacNotify enriches\n\
the service's notifications and shows them on the desktop, VelkMacFiles\n\
shows the files kept on the Velk service as a read-only folder (a FUSE\n\
mount, with a systemd user service for ~/Velk), and VelkMacShare hands\n\
files and links to an assistant from the file manager's context menu.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velk extensions developers <extensions@velk.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Shared libraries: computed from the programs by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load or run that no ELF header names: the QML modules the share sheet
# loads (QtQuick and what it imports; scripts/check-package.sh checks each one the sheet
# loads against this list), Qt's Wayland platform plugin, which opens the sheet's window on a
# Wayland desktop, and fusermount3, which libfuse runs to mount as an ordinary user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3, qml6-module-qtquick, qml6-module-qtqml-workerscript, qt6-wayland")
# The icon's folder belongs to the hicolor theme; CJK fonts draw the sheet in Chinese,
# Japanese and Korean.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-noto-cjk")

include(CPack)
