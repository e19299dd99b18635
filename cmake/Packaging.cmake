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

# The maintainer named in the package and its changelog: the cache value, or DEBFULLNAME and
# DEBEMAIL as Debian's own tools take them.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(rx_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(rx_default_maintainer "RXUpdater authors <rxupdater@example.invalid>")
endif()
set(RX_PACKAGE_MAINTAINER "${rx_default_maintainer}"
    CACHE STRING "Maintainer field of the packages: name <mail address>")

set(rx_docdir ${CMAKE_INSTALL_DATADIR}/doc/${rx_package_name})
install(FILES docs/window.png docs/TKBackupqrn.example.ini DESTINATION ${rx_docdir}/docs)

if(WIN32)
  install(FILES README.md DESTINATION ${rx_docdir})
  install(FILES LICENSE DESTINATION ${rx_docdir} RENAME ${rx_license_name})
else()
  # Debian's layout: the copyright in its machine-readable form, the changelog, the README and
  # the manual pages compressed; the README keeps its relative links to docs/ beside it.
  set(rx_doc_build ${PROJECT_BINARY_DIR}/doc)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE rx_license_lines)
  list(GET rx_license_lines 0 rx_copyright_line)
  string(REGEX REPLACE "^Copyright \\(c\\) ([^.]*)\\..*$" "\\1" rx_copyright_holder "${rx_copyright_line}")
  # A copyright notice names its year: that of the latest release in the changelog.
  file(STRINGS docs/changelog.in rx_changelog_dates REGEX "^ -- .* [0-9][0-9][0-9][0-9] [0-9:]+ [+-][0-9]+$")
  list(GET rx_changelog_dates 0 rx_latest_date)
  string(REGEX REPLACE "^.* ([0-9][0-9][0-9][0-9]) [0-9:]+ [+-][0-9]+$" "\\1" rx_release_year "${rx_latest_date}")
  set(RX_COPYRIGHT_HOLDER "${rx_release_year} ${rx_copyright_holder}")
  set(RX_LICENSE_TEXT "")
  foreach(line IN LISTS rx_license_lines)
    if(line STREQUAL "")
      string(APPEND RX_LICENSE_TEXT " .\n")
    else()
      string(APPEND RX_LICENSE_TEXT " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" RX_LICENSE_TEXT "${RX_LICENSE_TEXT}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                                ${PROJECT_SOURCE_DIR}/docs/changelog.in)
  configure_file(docs/copyright.in ${rx_doc_build}/copyright @ONLY)
  configure_file(docs/changelog.in ${rx_doc_build}/changelog @ONLY)

  set(rx_compressed)
  foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/README.md ${rx_doc_build}/changelog
                          ${PROJECT_SOURCE_DIR}/docs/RXUpdater.1 ${PROJECT_SOURCE_DIR}/docs/rxupdater-cli.1)
    get_filename_component(name ${source} NAME)
    # -n: no name or time in the header, so that the same text gives the same bytes.
    add_custom_command(OUTPUT ${rx_doc_build}/${name}.gz
                       COMMAND gzip -9n -c ${source} > ${rx_doc_build}/${name}.gz
                       DEPENDS ${source} VERBATIM)
    list(APPEND rx_compressed ${rx_doc_build}/${name}.gz)
  endforeach()
  add_custom_target(rxupdater-docs ALL DEPENDS ${rx_compressed})

  install(FILES ${rx_doc_build}/README.md.gz ${rx_doc_build}/changelog.gz ${rx_doc_build}/copyright
          DESTINATION ${rx_docdir})
  install(FILES ${rx_doc_build}/RXUpdater.1.gz ${rx_doc_build}/rxupdater-cli.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The programs read their Download defaults from this very path, whatever the prefix.
  install(FILES docs/TKBackupqrn.system.ini DESTINATION /etc/rxupdater RENAME TKBackupqrn.ini)
endif()

set(CPACK_PACKAGE_NAME ${rx_package_name})
set(CPACK_PACKAGE_VENDOR "RXUpdater authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Distributes files to the Talvek user folders and fetches Talvek updates")
# Debian shows each line after a blank: lines of at most 79 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "RXUpdater keeps a multi-user installation of Talvek up to date: it copies"
       "a list of files and folders into every Talvek user folder, and it"
       "downloads the product update or the graphics service pack from the"
       "configured server, verifies its code signature and starts it."
       "The window and the console program rxupdater-cli (for cron and scripts)"
       "share one settings file per user. German user interface.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY RXUpdater)
set(CPACK_PACKAGE_EXECUTABLES RXUpdater "TALVEK RX Update") # start menu entry
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends: from the libraries the programs link (dpkg-shlibdeps, package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded or started at run time rather than linked: Qt's German dialog texts, the fonts that
# stand in for Tahoma, the CA bundle that TrustedRoots defaults to, xdg-open that starts the
# installer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, fonts-liberation2 | fonts-dejavu-core, ca-certificates, xdg-utils")
# The system settings file in /etc needs an installation below a staging root: the prefix /usr
# is then the package's own, whatever this build was configured with.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# It is the administrator's file: an upgrade keeps their changes.
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/rxupdater/TKBackupqrn.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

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

# Installs into a scratch folder and validates the desktop entry; builds the Debian package from
# this build, reads it back and runs lintian on it where lintian is installed. Once is enough:
# the sanitizer build leaves them out.
if(NOT WIN32 AND NOT RX_SANITIZE)
  add_test(NAME install_package
           COMMAND ${PROJECT_SOURCE_DIR}/tools/check-install.sh ${PROJECT_BINARY_DIR} ${rx_programs})
  set_tests_properties(install_package PROPERTIES TIMEOUT 600)
  add_test(NAME check_package
           COMMAND ${PROJECT_SOURCE_DIR}/tools/check-package.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION} ${rx_programs})
  set_tests_properties(check_package PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
