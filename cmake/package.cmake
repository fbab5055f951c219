# Install rules and the Debian package (CPack), included by the top CMakeLists.txt once the
# program's target exists.
# Relative GNU folders, so that --prefix at install time and the package's /usr both hold.
include(GNUInstallDirs)
configure_file(${CMAKE_SOURCE_DIR}/doc/bprom.1.in ${CMAKE_BINARY_DIR}/bprom.1 @ONLY)
set(BPROM_MAN_PAGE ${CMAKE_BINARY_DIR}/bprom.1)
install(TARGETS bprom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BPROM_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where bash-completion looks for a command's completion when it is first completed.
install(FILES ${CMAKE_SOURCE_DIR}/completion/bprom DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(BPROM_PACKAGE_CONTACT "bprom developers <bprom@localhost>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${BPROM_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads, programs and verifies bipolar PROMs in the socket of the programmer's IF card, in 80 x 25 text screens in a terminal; drives a simulated card when there is no hardware.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# dpkg-shlibdeps (dpkg-dev) reads the run-time libraries off the binary and needs file(1) to find
# it; without them the libraries that ncursesw and the C++ runtime bring are named here.
find_program(BPROM_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(BPROM_FILE_COMMAND file)
if(BPROM_DPKG_SHLIBDEPS AND BPROM_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libncursesw6, libtinfo6, zlib1g, libnettle8")
endif()
include(CPack)
