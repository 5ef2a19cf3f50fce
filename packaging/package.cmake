# The Debian package (scripts/package runs cpack): the two programs, their
# manuals, the desktop entry, the AppStream metainfo and the icons.
set(AV_PACKAGE_NAME avtoreestr)
set(AV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${AV_PACKAGE_NAME})

# Manuals and the changelog go in compressed, as Debian's policy asks;
# -n keeps the file's name and time out, so the package is reproducible.
find_program(GZIP gzip REQUIRED)
set(AV_COMPRESSED)
foreach(src man/avtoreestr.1 man/avtoreestr-db.1 packaging/changelog)
  get_filename_component(name ${src} NAME)
  set(out ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${src} > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src} VERBATIM)
  list(APPEND AV_COMPRESSED ${out})
endforeach()
add_custom_target(packaging-files ALL DEPENDS ${AV_COMPRESSED})
install(FILES ${CMAKE_BINARY_DIR}/packaging/avtoreestr.1.gz ${CMAKE_BINARY_DIR}/packaging/avtoreestr-db.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${AV_DOC_DIR})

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
