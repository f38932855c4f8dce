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
# plug-ins; the linker's warnings that getpwuid, getgrgid and getaddrinfo
# need the build's shared C library at run time are about those plug-ins.
# --gc-sections keeps the unused parts of libstdc++ out. A plain static
# executable rather than -static-pie: how kernels lay out an
# interpreter-less position-independent program (its heap in particular)
# changed well after 3.10, while the plain layout is the oldest there is.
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

# Every installed file belongs to a component, and each component becomes
# one package (see "packages" below).
set(GRINDLE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/grindleprobe)
install(TARGETS Grindleprobe RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT collector)
install(FILES ${GRINDLE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT collector)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${GRINDLE_DOCDIR} COMPONENT collector)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/fleet/ DESTINATION ${GRINDLE_DOCDIR}/fleet
        COMPONENT collector
        PATTERN "__pycache__" EXCLUDE
        PATTERN "bundles" EXCLUDE
        # The sandbox hosts are for trying the playbook in a source tree.
        PATTERN "connection_plugins" EXCLUDE
        PATTERN "inventory.sandbox.ini" EXCLUDE)

# ---- packages ----
# One DEB and one RPM per install component, named and described by
# grindle_package(). Settings shared by all packages come first.
set(CPACK_PACKAGE_NAME grindleprobe)
set(CPACK_PACKAGE_VENDOR "Quorbelin")
set(CPACK_PACKAGE_CONTACT "Quorbelin support <support@quorbelin.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_GENERATOR DEB)
find_program(GRINDLE_RPMBUILD rpmbuild)
if(GRINDLE_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()

set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs are static: there is no shared library to depend on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_RELEASE 1)
# No /usr/lib/.build-id links: a package owns only its own files.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# Directories the system's own packages own stay out of the file list.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/sbin /usr/bin /usr/share/man /usr/share/man/man1 /usr/share/man/man8 /usr/share/doc)

# grindle_package(COMPONENT NAME SUMMARY DESCRIPTION DEPENDS): the packages
# of one install component. DEPENDS is a comma-separated list of package
# names, the same in both formats; RPM's automatic requirements come on top
# (none for a static program).
macro(grindle_package component name summary description depends)
  string(TOUPPER ${component} _grindle_comp)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_COMPONENT_${_grindle_comp}_DESCRIPTION "${description}")
  set(CPACK_DEBIAN_${_grindle_comp}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${_grindle_comp}_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_${_grindle_comp}_DESCRIPTION "${summary}\n${description}")
  set(CPACK_DEBIAN_${_grindle_comp}_PACKAGE_DEPENDS "${depends}")
  set(CPACK_RPM_${_grindle_comp}_PACKAGE_NAME ${name})
  set(CPACK_RPM_${_grindle_comp}_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_${_grindle_comp}_PACKAGE_SUMMARY "${summary}")
  set(CPACK_RPM_${_grindle_comp}_PACKAGE_DESCRIPTION "${description}")
  set(CPACK_RPM_${_grindle_comp}_PACKAGE_REQUIRES "${depends}")
endmacro()

# The collector runs tar and gzip to make the bundle; nothing else.
grindle_package(collector grindleprobe
  "Diagnostic collector for hosts that run the Quorbelin licensing daemon"
  "Grindleprobe gathers the host's files, processes, sockets, interfaces and the
daemon's service status and journal, optionally stops, restarts and queries
the daemon, and packs the reports into /tmp/QuorbelinDiag.tgz for support."
  "tar, gzip")

# The bundle reader runs on support workstations, not on the daemon's hosts:
# it links the shared libraries it needs, and its packages depend on what
# the package tools find it linked against.
grindle_package(inspect grindle-inspect
  "Reads Grindleprobe bundles and points at what is wrong"
  "grindle-inspect reads the bundles that Grindleprobe makes on the Quorbelin
licensing daemon's hosts, runs a table of checks over their reports and shows
the findings with their evidence on the terminal, as JSON or as one
self-contained HTML page for a whole fleet."
  "")
set(CPACK_DEBIAN_INSPECT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_INSPECT_PACKAGE_SECTION utils)
set(CPACK_RPM_INSPECT_PACKAGE_GROUP "Applications/System")

include(CPack)
