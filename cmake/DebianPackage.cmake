# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` puts in a
# prefix, installed under /usr. Its library dependencies are read from the programs by
# dpkg-shlibdeps; the ones below are what they load or run at run time without linking it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmorine)
set(CPACK_PACKAGE_VENDOR "Velmorine")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Encrypted chat and file transfer between devices on one local network")
# Lines of the description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Devices on one local IPv4 network find each other and exchange end-to-end
encrypted chat messages, files and whole folders, device to device, with no
server in between.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmorine maintainers <maintainers@velmorine.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# As Debian ships programs: without their debugging sections.
set(CPACK_STRIP_FILES ON)
# Image formats Qt reads through plugins, the audio and video previews' GStreamer elements, the
# fallback for opening and showing files, the file types the library recognises, the
# translations of Qt's own dialogs, and glyphs for the Chinese, Japanese and Korean interface
# (a desktop set up in a Latin language may have none, and Korean drew as empty boxes).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-image-formats-plugins, gstreamer1.0-plugins-good, xdg-utils, shared-mime-info, qt6-translations-l10n, fonts-noto-cjk, dbus")
include(CPack)
