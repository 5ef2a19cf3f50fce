# The Debian package (scripts/package runs cpack): the two programs, their
# manuals, the desktop entry, the AppStream metainfo and the icons.
set(AV_PACKAGE_NAME avtoreestr)
set(AV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${AV_PACKAGE_NAME})

# Manuals and the changelog go in compressed, as Debian's policy asks;
# -n keeps the file's name and time out, so the package is reproducible.
# The Russian manual goes where man looks under a Russian locale.
find_program(GZIP gzip REQUIRED)
set(AV_COMPRESSED)
function(av_compressed src out_var)
  string(REPLACE "/" "_" flat ${src})
  set(out ${CMAKE_BINARY_DIR}/packaging/${flat}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${src} > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src} VERBATIM)
  set(AV_COMPRESSED ${AV_COMPRESSED} ${out} PARENT_SCOPE)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
av_compressed(man/avtoreestr.1 AV_MAN)
av_compressed(man/avtoreestr-db.1 AV_MAN_DB)
av_compressed(man/ru/man1/avtoreestr.1 AV_MAN_RU)
av_compressed(packaging/changelog AV_CHANGELOG)
av_compressed(README.md AV_README)
add_custom_target(packaging-files ALL DEPENDS ${AV_COMPRESSED})
install(FILES ${AV_MAN} RENAME avtoreestr.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${AV_MAN_DB} RENAME avtoreestr-db.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${AV_MAN_RU} RENAME avtoreestr.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES ${AV_CHANGELOG} RENAME changelog.gz DESTINATION ${AV_DOC_DIR})
# The administrator's guide: set-up, several desks, upgrades, backups.
install(FILES ${AV_README} RENAME README.md.gz DESTINATION ${AV_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${AV_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${AV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Avtoreestr developers")
set(CPACK_PACKAGE_CONTACT "Avtoreestr developers <dev@avtoreestr.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/avtoreestr/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries: what the program loads or draws with at run time.
# Qt's own dialogs in the user's language; the faces the windows' fonts are
# replaced with (the window font, the about window's fixed-pitch and script
# faces); X's platform plugin, which some Qt builds keep out of libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, fonts-dejavu-core, fonts-dejavu-extra, fonts-liberation2, fonts-urw-base35")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "records of a motor-transport enterprise
Avtoreestr is the records desk of a motor-transport enterprise: a dispatcher
or fleet clerk browses and edits ten tables (brigades, drivers, freight and
passenger vehicles, staff, garage facilities, repairs), adds rows through
entry dialogs and opens fifteen fixed reports, in Russian-captioned windows.
.
The database is one SQLite file for a single desk or a PostgreSQL server for
several desks. The avtoreestr-db tool sets up, checks, imports, backs up and
restores it.")
include(CPack)
