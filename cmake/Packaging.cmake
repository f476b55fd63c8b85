# Installation into a prefix (`cmake --install`) and the Debian package (`cpack -G DEB`): the
# executable, its desktop entry, its icon in the hicolor theme and its AppStream metadata.
include(GNUInstallDirs)

set(ORRELY_APP_ID net.zennary.Orrely)
install(TARGETS orrely RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${ORRELY_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${ORRELY_APP_ID}.metainfo.xml
               ${PROJECT_BINARY_DIR}/packaging/${ORRELY_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${ORRELY_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256" "logo.png:1024x1024")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${ORRELY_APP_ID}.png)
endforeach()

set(CPACK_PACKAGE_NAME orrely)
set(CPACK_PACKAGE_VENDOR "Zennary")
set(CPACK_PACKAGE_CONTACT "Zennary")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Automated time and productivity tracking")
set(CPACK_PACKAGE_DESCRIPTION
    "Orrely notices which application and window you work in, classifies that time by keywords and\
 categories you edit, and shows a day timeline, productivity figures and reports. Everything it\
 records stays in a local database.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries it links decide the rest; links are opened with xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
include(CPack)
