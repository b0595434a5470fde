# What `cmake --install` puts where, and the Debian package that CPack makes of
# it: `make package` writes build/kovlan_VERSION_ARCH.deb.
#
#   bin/kovlan, bin/kovlan-linksim           the two programs
#   share/kovlan/help/                       the help page (found from bin/ as ../share/kovlan/help)
#   share/applications/kovlan.desktop        the menu entry
#   share/icons/hicolor/*/apps/kovlan.*      the icon: scalable SVG, 48, 128 and 256 pixel PNG
#   share/metainfo/org.kovlan.Kovlan.metainfo.xml   AppStream metadata
#   share/man/man1/kovlan.1.gz, kovlan-linksim.1.gz
#   share/doc/kovlan/copyright, changelog.gz
include(GNUInstallDirs)

set(KOVLAN_RESOURCES ${CMAKE_SOURCE_DIR}/resources)
set(KOVLAN_GENERATED ${CMAKE_BINARY_DIR}/generated)

install(TARGETS kovlan kovlan-linksim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${HELP_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/kovlan/help)
install(FILES ${KOVLAN_RESOURCES}/desktop/kovlan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${KOVLAN_RESOURCES}/desktop/org.kovlan.Kovlan.metainfo.xml.in
  ${KOVLAN_GENERATED}/org.kovlan.Kovlan.metainfo.xml @ONLY)
install(FILES ${KOVLAN_GENERATED}/org.kovlan.Kovlan.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${KOVLAN_RESOURCES}/icons/kovlan.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${KOVLAN_RESOURCES}/icons/kovlan-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kovlan.png)
endforeach()

# The man pages and the changelog carry the version; they are installed
# compressed, without a time stamp in the gzip header so that two builds of
# one version give the same package. build/man/ keeps the plain pages for
# `man -l`.
set(KOVLAN_GZIPPED "")
function(kovlan_configure_and_gzip template out)
  configure_file(${template} ${out} @ONLY)
  add_custom_command(OUTPUT ${out}.gz
    COMMAND gzip -9 -n -c ${out} > ${out}.gz
    DEPENDS ${out}
    COMMENT "Compressing ${out}")
  set(KOVLAN_GZIPPED ${KOVLAN_GZIPPED} ${out}.gz PARENT_SCOPE)
endfunction()
foreach(page kovlan kovlan-linksim)
  kovlan_configure_and_gzip(${KOVLAN_RESOURCES}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
kovlan_configure_and_gzip(${KOVLAN_RESOURCES}/debian/changelog.in ${KOVLAN_GENERATED}/changelog)
add_custom_target(kovlan_compressed_docs ALL DEPENDS ${KOVLAN_GZIPPED})
install(FILES ${KOVLAN_GENERATED}/changelog.gz ${KOVLAN_RESOURCES}/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its dependencies are the shared libraries the two
# programs link, found by dpkg-shlibdeps; xdg-open (help page, editor) and a
# font are only recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovlan)
set(CPACK_PACKAGE_VENDOR "The Kovlan Project")
set(CPACK_PACKAGE_CONTACT "The Kovlan Project <kovlan@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial link and modem throughput tester")
# The extended description: paragraphs separated by an empty line; CPack puts
# the summary above it and indents it as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION "Kovlan measures how fast files really travel over serial links and modems.
Two copies run, one at each end of a null-modem cable, two modems on a
telephone line, or two ports of one machine. The master sends the files of a
file list in a framed protocol checked with a CRC-32; the slave checks every
file, measures its throughput and sends the figures back, so that both ends
log the same results. A two-way test measures both directions at once.

The package also holds kovlan-linksim, a virtual serial link that joins two
pseudo-terminals like a null-modem cable or two Hayes-style modems, with
optional noise, line cuts and stalls, to try Kovlan without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
