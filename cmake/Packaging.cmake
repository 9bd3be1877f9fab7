# Install rules and the Debian package.
#
#   bin/tarnwick                    link to ../lib/tarnwick/tarnwick, what the desktop entry starts
#   bin/tarnwick-geoconv
#   lib/tarnwick/tarnwick           the station; the caption reads its version from this file
#   lib/tarnwick/tarnwick.installed tells the station to keep its files in the user's data folder
#   share/applications/tarnwick.desktop
#   share/icons/hicolor/scalable/apps/tarnwick.svg
#   share/doc/tarnwick/             files.md, deployment.md
#
# The station has a folder of its own so that the marker can sit beside it: a link's target is
# what the station sees as its executable, so it finds both there. The demo center is not installed.

set(TARNWICK_STATION_DIR lib/tarnwick)

install(TARGETS tarnwick RUNTIME DESTINATION ${TARNWICK_STATION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick.installed DESTINATION ${TARNWICK_STATION_DIR})
# A relative link, so the tree works under any prefix and inside the package.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
file(CREATE_LINK ../${TARNWICK_STATION_DIR}/tarnwick ${PROJECT_BINARY_DIR}/packaging/tarnwick SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tarnwick DESTINATION bin)
install(TARGETS tarnwick-geoconv RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/docs/files.md ${PROJECT_SOURCE_DIR}/docs/deployment.md DESTINATION share/doc/tarnwick)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <tarnwick@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build; the version block is data and survives stripping.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME tarnwick_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control-map station of a delivery branch")
# Lines of the long description as they appear in the control file; an empty one separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarnwick shows, on a live web map, where a branch's riders and shops are,
with a list of each beside the map. It follows the center's line server,
reads riders and shops from the center's Firebird database and signs in
through the center's web service.

Also contains tarnwick-geoconv, a converter between the Korean coordinate
systems.")
# Libraries the executables link come from dpkg-shlibdeps; the Korean interface wants the Nanum fonts
# and Qt's own Korean texts (its standard buttons and dialogs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-nanum)
include(CPack)
