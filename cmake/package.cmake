# What a player installs: the launcher in bin, its desktop entry, icons and
# AppStream metainfo; CPack makes the .deb of it, packaging/bundle the
# portable archive (both through packaging/make-packages, `make package`).
include(GNUInstallDirs)

set(KESTRUNE_APP_ID "io.github.corvalent.kestrune_launcher")
set(share "${CMAKE_INSTALL_DATADIR}")
install(TARGETS kestrune-launcher RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "packaging/${KESTRUNE_APP_ID}.desktop" DESTINATION "${share}/applications")
install(FILES "packaging/${KESTRUNE_APP_ID}.metainfo.xml" DESTINATION "${share}/metainfo")
install(FILES packaging/icons/kestrune-launcher.svg DESTINATION "${share}/icons/hicolor/scalable/apps")
foreach(px 48 128 256)
  install(FILES "packaging/icons/kestrune-launcher-${px}.png"
    DESTINATION "${share}/icons/hicolor/${px}x${px}/apps" RENAME kestrune-launcher.png)
endforeach()

# A Debian version starts with a digit: v1.2.0 gives 1.2.0, dev gives 0~dev.
string(REGEX REPLACE "^v" "" bare "${KESTRUNE_VERSION}")
string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." debVersion "${bare}")
if(NOT debVersion MATCHES "^[0-9]")
  set(debVersion "0~${debVersion}")
endif()
# The bundle's file name: kestrune-launcher-1.2.0-linux-x86_64.tar.gz.
string(REGEX REPLACE "[^A-Za-z0-9.+_-]" "-" bundleVersion "${bare}")
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/packaging.env" CONTENT
  "binary='$<TARGET_FILE:kestrune-launcher>'\nversion='${bundleVersion}'\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune-launcher)
set(CPACK_PACKAGE_VERSION "${debVersion}")
set(CPACK_PACKAGE_VENDOR corvalent)
set(CPACK_PACKAGE_CONTACT "corvalent <https://github.com/corvalent>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kestrune installer: build a game's source port from your own copy")
set(CPACK_PACKAGE_DESCRIPTION "The kestrune installer finds the game you have installed, downloads the source
of its port from GitHub, builds it on your computer from your own copy of the
game and starts it. Nothing from the game is downloaded or shared.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/corvalent)
# Depends comes from dpkg-shlibdeps, from the libraries the binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at the first request rather than linked (src/os/libcurl.h),
# so dpkg-shlibdeps cannot see it; 7.85.0 brought CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0) | libcurl3-gnutls (>= 7.85.0)")
# Opening folders, finding the Desktop and the folder dialog use these tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, xdg-user-dirs, zenity | kdialog")
include(CPack)
