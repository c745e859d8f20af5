# How the program installs (cmake --install, any prefix, DESTDIR honoured) and
# its Debian package (cpack -G DEB in the build folder). Included by
# app/CMakeLists.txt once the program's target exists.
#
#   bin/quenda-tessaloom                      a link to the program below
#   libexec/quenda-tessaloom/bin/             the program and its help page
#   libexec/quenda-tessaloom/webkit2_ext*.so  a link to wxWebView's WebKit extension
#   share/applications/ID.desktop             the menu entry, opening PST files
#   share/icons/hicolor/*/apps/ID.{png,svg}   the icon, 16 to 256 and scalable
#   share/metainfo/ID.metainfo.xml            the AppStream description
#   share/mime/packages/ID.xml                the PST file type
#   share/man/man1/quenda-tessaloom.1.gz      the manual page
#   share/doc/quenda-tessaloom/               the licence (copyright) and the
#                                             Debian changelog
include(GNUInstallDirs)

set(QT_APP_ID example.quenda_tessaloom.QuendaTessaloom)
set(QT_PST_MIME_TYPE application/vnd.ms-outlook-pst)
set(QT_HOMEPAGE https://quenda-tessaloom.example/)
set(QT_PRIVATE_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quenda-tessaloom)
set(QT_DESKTOP_OUT ${CMAKE_CURRENT_BINARY_DIR}/desktop)

# The program lives in a folder of its own: when wxWebView misses its WebKit
# extension in the standard folder (it does on Debian, see app/CMakeLists.txt)
# it looks one folder above the executable's, here this private one
# (wxWidgets 3.2 stops at the first of its fallback folders that lacks the
# extension, and that is the first); the help page is looked for beside the
# executable. bin/ holds a link to the program (the executable's folder is the
# one the link leads to), so its name on the command line and in the menu
# entry is quenda-tessaloom.
install(TARGETS quenda-tessaloom RUNTIME DESTINATION ${QT_PRIVATE_DIR}/bin)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/help.html DESTINATION ${QT_PRIVATE_DIR}/bin)
file(RELATIVE_PATH QT_BIN_TO_PROGRAM /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${QT_PRIVATE_DIR}/bin/quenda-tessaloom)
file(MAKE_DIRECTORY ${QT_DESKTOP_OUT}/bin)
file(CREATE_LINK ${QT_BIN_TO_PROGRAM} ${QT_DESKTOP_OUT}/bin/quenda-tessaloom SYMBOLIC)
install(FILES ${QT_DESKTOP_OUT}/bin/quenda-tessaloom DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QT_WEBVIEW_EXTENSION)
  file(MAKE_DIRECTORY ${QT_DESKTOP_OUT}/webview)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview_link.cmake.in ${QT_DESKTOP_OUT}/webview_link.cmake @ONLY)
  install(SCRIPT ${QT_DESKTOP_OUT}/webview_link.cmake)
endif()

# The menu entry, the AppStream description, the PST file type and the manual
# page, with the names and the version filled in.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenda-tessaloom.desktop.in ${QT_DESKTOP_OUT}/${QT_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenda-tessaloom.metainfo.xml.in
               ${QT_DESKTOP_OUT}/${QT_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenda-tessaloom.mime.xml.in ${QT_DESKTOP_OUT}/${QT_APP_ID}.xml @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenda-tessaloom.1.in ${QT_DESKTOP_OUT}/quenda-tessaloom.1 @ONLY)
install(FILES ${QT_DESKTOP_OUT}/${QT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QT_DESKTOP_OUT}/${QT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QT_DESKTOP_OUT}/${QT_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${QT_DESKTOP_OUT}/quenda-tessaloom.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence and the Debian changelog, beside each other in the package's
# documentation folder. The changelog's first entry is the package's version:
# a new version needs a new entry. The manual page and the changelog are
# compressed as Debian's policy asks (gzip -9n: no name, no time stamp).
set(QT_DEB_RELEASE 1)
set(QT_DEB_VERSION ${PROJECT_VERSION}-${QT_DEB_RELEASE})
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian QT_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QT_CHANGELOG_TOP MATCHES "^quenda-tessaloom \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL QT_DEB_VERSION)
  message(FATAL_ERROR "app/desktop/changelog.Debian: the first entry is not for version ${QT_DEB_VERSION}; add one")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian ${QT_DESKTOP_OUT}/changelog.Debian COPYONLY)
find_program(QT_GZIP gzip REQUIRED)
set(QT_GZIPPED_DOCS)
foreach(doc quenda-tessaloom.1 changelog.Debian)
  add_custom_command(OUTPUT ${QT_DESKTOP_OUT}/${doc}.gz
    COMMAND ${QT_GZIP} -9nkf ${QT_DESKTOP_OUT}/${doc}
    # gzip -k gives the copy its source's time; the build wants it newer
    COMMAND ${CMAKE_COMMAND} -E touch ${QT_DESKTOP_OUT}/${doc}.gz
    DEPENDS ${QT_DESKTOP_OUT}/${doc}
    VERBATIM)
  list(APPEND QT_GZIPPED_DOCS ${QT_DESKTOP_OUT}/${doc}.gz)
endforeach()
add_custom_target(quenda_tessaloom_docs ALL DEPENDS ${QT_GZIPPED_DOCS})
set(QT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quenda-tessaloom)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${QT_DESKTOP_OUT}/changelog.Debian.gz DESTINATION ${QT_DOC_DIR})

# The icon: the SVG as drawn, and PNGs of the theme's usual sizes rendered
# from it at build time.
find_program(QT_RSVG_CONVERT rsvg-convert REQUIRED)
set(QT_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QT_ICON_PNGS)
foreach(size ${QT_ICON_SIZES})
  set(png ${QT_DESKTOP_OUT}/icons/${size}x${size}/apps/${QT_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QT_DESKTOP_OUT}/icons/${size}x${size}/apps
    COMMAND ${QT_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QT_APP_ICON_SVG_FILE}
    DEPENDS ${QT_APP_ICON_SVG_FILE}
    VERBATIM)
  list(APPEND QT_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(quenda_tessaloom_icons ALL DEPENDS ${QT_ICON_PNGS})
install(FILES ${QT_APP_ICON_SVG_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QT_APP_ID}.svg)

# The Debian package. Its Depends come from the program's libraries
# (dpkg-shlibdeps); the menu, icon and MIME caches are refreshed by the
# triggers of the packages that own them, so there are no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenda-tessaloom)
set(CPACK_PACKAGE_VENDOR "Quenda Tessaloom")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QT_DEB_RELEASE})
set(CPACK_PACKAGE_CONTACT "Quenda Tessaloom <support@quenda-tessaloom.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rescue mail, contacts and calendars from damaged PST files")
set(CPACK_PACKAGE_DESCRIPTION
    "Quenda Tessaloom reads damaged PST files (the personal-folders mail store)\n\
read-only and rescues the mail, contacts, appointments, tasks, notes and\n\
attachments they still hold, in three recovery modes: Standard walks the\n\
file's own indexes, Advanced rebuilds them from pages found anywhere, Deep\n\
finds items wherever they lie. Items are previewed and saved as EML, MSG,\n\
vCard, iCalendar and text files, or into a new PST file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QT_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help and the HTML report open through xdg-open; without it the program says
# where the page or the file is.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
include(CPack)
