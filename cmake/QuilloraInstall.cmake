# What `cmake --install` puts in place, and the .deb and .rpm that CPack makes of it. Included by
# app/ once the product target exists.
include(GNUInstallDirs)

set(QUILLORA_APP_ID com.ombrel.quillora.school)
set(_res ${PROJECT_SOURCE_DIR}/app/resources)

# The hicolor icons, drawn at build time from the window icon's description. The names are the
# configuration's icon list; the folders are the icon theme's sizes (@2 is the 256 px double of 128).
set(_icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(_icon_files)
foreach(icon IN ITEMS "32x32.png|32|32x32" "128x128.png|128|128x128" "128x128@2x.png|256|128x128@2")
  string(REPLACE "|" ";" icon "${icon}")
  list(GET icon 0 name)
  list(GET icon 1 pixels)
  list(GET icon 2 theme_size)
  add_custom_command(
    OUTPUT ${_icon_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_dir}
    COMMAND quillora-icon-render ${pixels} ${_icon_dir}/${name}
    DEPENDS quillora-icon-render
    COMMENT "Drawing the ${pixels} px icon"
    VERBATIM)
  list(APPEND _icon_files ${_icon_dir}/${name})
  install(FILES ${_icon_dir}/${name} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${theme_size}/apps
          RENAME ${QUILLORA_APP_ID}.png)
endforeach()
add_custom_target(quillora-icons ALL DEPENDS ${_icon_files})

install(TARGETS quillora-school RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_res}/${QUILLORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_res}/${QUILLORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package also carries the copyright and changelog files Debian policy asks of every
# package; they are staged here and added by the DEB generator only (see QuilloraCPackConfig.cmake).
set(_deb_doc ${CMAKE_CURRENT_BINARY_DIR}/deb-doc/usr/share/doc/quillora-school)
file(MAKE_DIRECTORY ${_deb_doc})
configure_file(${_res}/copyright ${_deb_doc}/copyright COPYONLY)
add_custom_command(
  OUTPUT ${_deb_doc}/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${_res}/changelog > ${_deb_doc}/changelog.Debian.gz
  DEPENDS ${_res}/changelog
  VERBATIM)
add_custom_target(quillora-deb-doc ALL DEPENDS ${_deb_doc}/changelog.Debian.gz)
# Building the program builds everything its install rules take.
add_dependencies(quillora-school quillora-icons quillora-deb-doc)
set(QUILLORA_DEB_DOC_ROOT ${CMAKE_CURRENT_BINARY_DIR}/deb-doc)

# ---- Packages ----
set(QUILLORA_PACKAGE_CONTACT "Quillora School packaging <packaging@quillora.school>" CACHE STRING
    "Maintainer of the .deb and packager of the .rpm")
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME quillora-school)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillora")
set(CPACK_PACKAGE_CONTACT "${QUILLORA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Quillora education service for school staff")
set(CPACK_PACKAGE_DESCRIPTION "School staff use Quillora School with the Quillora education service:
an overview, teaching, school operations, messages and their account.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/QuilloraCPackConfig.cmake)
set(CPACK_QUILLORA_DEB_DOC_ROOT ${QUILLORA_DEB_DOC_ROOT})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_RELEASE 1)
# CPack leaves out an epoch of 0; the package states it.
set(CPACK_RPM_SPEC_MORE_DEFINE "Epoch: 0\n%define _build_id_links none")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Education")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV ON)
# The shared folders belong to the system's own packages, not to this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
  /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
  /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
  /usr/share/icons/hicolor/128x128@2 /usr/share/icons/hicolor/128x128@2/apps)

include(CPack)
