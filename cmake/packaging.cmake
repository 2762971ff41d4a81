# The Debian package of the updater (cpack -G DEB in the build tree): the
# window, the command-line tool and everything data/ installs. The emulated
# device is for tests, benchmarks and the demo and installs nothing, so it
# stays out of the user's package.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvarin-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tolvarin-update developers")
set(CPACK_PACKAGE_CONTACT "tolvarin-update developers <tolvarin-update@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tolvarin.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "updater for a GPS camera detector on a USB serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds a GPS camera detector attached over USB, where it shows up as a serial
port, puts it into its update mode and shows its firmware and database
versions, then writes a new camera database (CameraDB.sr, keyed for the
device) or new voice data (Wave.bin, deciphered first) into its flash.

The package holds the window, tolvarin-update, and the same updater for
terminals and scripts, tolvarin-flash, whose exit status tells what happened.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Directories as Debian's policy wants them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The libraries the binaries link, computed by dpkg-shlibdeps; and a font that
# has the window's Chinese texts, without which its buttons show empty boxes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk | fonts-arphic-uming")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
