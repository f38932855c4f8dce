# Installation, the portable binary and the DEB and RPM packages.
#
#   cmake --install build --prefix /usr    # /usr/sbin/Grindleprobe, Grindleprobe(8)
#   scripts/package.sh                     # both packages, into build-package/
#
# Packages install under /usr whatever CMAKE_INSTALL_PREFIX says.

include(GNUInstallDirs)

# The shipped collector is one static executable: no program interpreter,
# no shared library, so it runs on any x86-64 Linux from kernel 3.10 on
# (RHEL 7's) whatever C library and C++ runtime the host has. The name
# services it uses are restricted to the ones built into the C library
# (report/name_services.h), so the static C library never loads the host's
# plug-ins. --gc-sections keeps the unused parts of libstdc++ out.
# tests/packaging/portable_test.sh checks all of this. The sanitizer
# runtimes need a dynamic executable, so a sanitizer build links as usual.
option(GRINDLE_PORTABLE "Link the collector statically" ON)
if(GRINDLE_PORTABLE AND NOT GRINDLE_SANITIZE)
  target_link_options(Grindleprobe PRIVATE -static -Wl,--gc-sections)
endif()

# The man page is installed compressed, as both package formats expect.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(GRINDLE_MAN_PAGE ${CMAKE_BINARY_DIR}/man/Grindleprobe.8.gz)
add_custom_command(
  OUTPUT ${GRINDLE_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${CMAKE_SOURCE_DIR}/man/Grindleprobe.8 > ${GRINDLE_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/man/Grindleprobe.8
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(grindle_man ALL DEPENDS ${GRINDLE_MAN_PAGE})

set(GRINDLE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/grindleprobe)
install(TARGETS Grindleprobe RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${GRINDLE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${GRINDLE_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/fleet/ DESTINATION ${GRINDLE_DOCDIR}/fleet
        PATTERN "__pycache__" EXCLUDE
        PATTERN "bundles" EXCLUDE
        # The sandbox hosts are for trying the playbook in a source tree.
        PATTERN "connection_plugins" EXCLUDE
        PATTERN "inventory.sandbox.ini" EXCLUDE)

# ---- packages ----
set(CPACK_PACKAGE_NAME grindleprobe)
set(CPACK_PACKAGE_VENDOR "Quorbelin")
set(CPACK_PACKAGE_CONTACT "Quorbelin support <support@quorbelin.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Diagnostic collector for hosts that run the Quorbelin licensing daemon")
set(CPACK_PACKAGE_DESCRIPTION
    "Grindleprobe gathers the host's files, processes, sockets, interfaces and the
daemon's service status and journal, optionally stops, restarts and queries
the daemon, and packs the reports into /tmp/QuorbelinDiag.tgz for support.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_GENERATOR DEB)
find_program(GRINDLE_RPMBUILD rpmbuild)
if(GRINDLE_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()

# The collector runs tar and gzip to make the bundle; libc comes from the
# shared-library scan of each format.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tar, gzip")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_REQUIRES "tar, gzip")
set(CPACK_RPM_PACKAGE_RELEASE 1)
# No /usr/lib/.build-id links: the package owns only its own files.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# Directories the system's own packages own stay out of the file list.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/sbin /usr/share/man /usr/share/man/man8 /usr/share/doc)

include(CPack)
