# What `cmake --install` puts where, and what `cpack` makes of it: a Debian package on Linux, an
# NSIS installer on Windows. The desktop entry and the icons are installed by app/.

set(rx_package_name rxupdater)

# The programs that go to bin; the install test checks each of them. A new program is added here.
set(rx_programs RXUpdater rxupdater-cli)
install(TARGETS ${rx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  # Qt's libraries and plugins beside the program (windeployqt).
  qt_generate_deploy_app_script(TARGET RXUpdater FILENAME_VARIABLE rx_deploy_script
                                NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${rx_deploy_script})
  set(rx_license_name LICENSE.txt)
else()
  set(rx_license_name copyright) # the name Debian looks for
endif()

# The README keeps its relative links to docs/ where it is installed.
set(rx_docdir ${CMAKE_INSTALL_DATADIR}/doc/${rx_package_name})
install(FILES README.md DESTINATION ${rx_docdir})
install(FILES LICENSE DESTINATION ${rx_docdir} RENAME ${rx_license_name})
install(FILES docs/window.png docs/TKBackupqrn.example.ini DESTINATION ${rx_docdir}/docs)

set(RX_PACKAGE_MAINTAINER "RXUpdater authors <rxupdater@example.invalid>"
    CACHE STRING "Maintainer field of the packages: name <mail address>")

set(CPACK_PACKAGE_NAME ${rx_package_name})
set(CPACK_PACKAGE_VENDOR "RXUpdater authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Distributes files to the Talvek user folders and fetches Talvek updates")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "RXUpdater keeps a multi-user installation of Talvek up to date: it copies a list of"
       "files and folders into every Talvek user folder, and it downloads the product update"
       "or the graphics service pack from the configured server, verifies its code signature"
       "and starts it. German user interface.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY RXUpdater)
set(CPACK_PACKAGE_EXECUTABLES RXUpdater "TALVEK RX Update") # start menu entry
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends: from the libraries the programs link (dpkg-shlibdeps, package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: Qt's German dialog texts, the fonts that stand in for
# Tahoma, the CA bundle that TrustedRoots defaults to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, fonts-liberation2 | fonts-dejavu-core, ca-certificates")

if(WIN32)
  set(CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_PACKAGE_NAME "TALVEK RX Update")
  set(CPACK_NSIS_DISPLAY_NAME "TALVEK RX Update")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/rxupdater.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/rxupdater.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME ${CMAKE_INSTALL_BINDIR}/RXUpdater.exe)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)

# Installs into a scratch prefix, validates the desktop entry, builds the Debian package and reads
# it back. Once is enough: the sanitizer build leaves it out.
if(NOT WIN32 AND NOT RX_SANITIZE)
  add_test(NAME install_package
           COMMAND ${PROJECT_SOURCE_DIR}/tools/check-install.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION} ${rx_programs})
  set_tests_properties(install_package PROPERTIES TIMEOUT 600)
endif()
