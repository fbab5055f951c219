# Install rules and the Debian package (CPack), included by the top CMakeLists.txt once the
# program's target exists.
# Relative GNU folders, so that --prefix at install time and the package's /usr both hold.
include(GNUInstallDirs)
find_program(BPROM_GZIP gzip REQUIRED)

# The maintainer: named at configure time, else taken from the variables Debian's own tools
# read (DEBFULLNAME and DEBEMAIL, or DEBEMAIL as "Name <address>"), else a placeholder that
# lintian rejects, so that a package nobody signed cannot pass for a finished one.
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
  set(bprom_default_contact "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(bprom_default_contact "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(bprom_default_contact "bprom developers <bprom@localhost>")
endif()
set(BPROM_PACKAGE_CONTACT "${bprom_default_contact}" CACHE STRING
    "Maintainer named in the Debian package and its changelog, as \"Name <address>\"")
# The short name of the licence in the package's copyright file; its text is the LICENSE file
# at the top of the tree. Without that file the licence is not chosen yet, and stays "other".
set(BPROM_LICENSE "other" CACHE STRING
    "Short name of the licence in the package's copyright file (its text: the tree's LICENSE)")

# ---- The files of the package's doc folder and the man page, as Debian wants them --------------
set(BPROM_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT_DIR=${BPROM_PACKAGE_DOCS}
          -DVERSION=${PROJECT_VERSION} -DCONTACT=${BPROM_PACKAGE_CONTACT} -DLICENSE_NAME=${BPROM_LICENSE}
          -DGZIP=${BPROM_GZIP} -P ${CMAKE_SOURCE_DIR}/cmake/debian_docs.cmake
  COMMAND_ERROR_IS_FATAL ANY)
# A change of these files configures again; so does a LICENSE file added or removed.
file(GLOB bprom_license CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/CHANGELOG ${bprom_license}
             ${CMAKE_SOURCE_DIR}/cmake/debian_docs.cmake ${CMAKE_SOURCE_DIR}/cmake/copyright.in)

configure_file(${CMAKE_SOURCE_DIR}/doc/bprom.1.in ${CMAKE_BINARY_DIR}/bprom.1 @ONLY)
set(BPROM_MAN_PAGE ${CMAKE_BINARY_DIR}/bprom.1)
if(BPROM_MAN_PAGE IS_NEWER_THAN ${BPROM_MAN_PAGE}.gz)
  execute_process(COMMAND ${BPROM_GZIP} -9n -c INPUT_FILE ${BPROM_MAN_PAGE} OUTPUT_FILE ${BPROM_MAN_PAGE}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

install(TARGETS bprom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's notes, as Debian's dh_strip does.
if(CMAKE_STRIP)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:bprom>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endif()
install(FILES ${BPROM_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${BPROM_PACKAGE_DOCS}/copyright ${BPROM_PACKAGE_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where bash-completion looks for a command's completion when it is first completed.
install(FILES ${CMAKE_SOURCE_DIR}/completion/bprom DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# ---- The package ----------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${BPROM_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 79 characters (CPack puts a blank before each); an empty line is a new
# paragraph.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "bprom reads, programs and verifies bipolar PROMs (the built-in library holds"
  "the TESLA MH74S571, 512 words of 4 bits) in the socket of the programmer's IF"
  "card. In its own 80 x 25 colour text screens in a terminal the operator loads"
  "and saves binary, Intel HEX and Motorola S files, and looks at and edits the"
  "data buffer in a command monitor and a full-screen hex editor."
  ""
  "For scripts and makefiles it has a command line too (bprom read, program,"
  "verify, blank and check), which needs no terminal. Without the card it drives"
  "a simulated card and PROM; on an x86 PC with the card it drives the real I/O"
  "ports, which takes root or CAP_SYS_RAWIO.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) reads the run-time libraries off the binary and needs file(1) to find
# it; without them the libraries that ncursesw and the C++ runtime bring are named here.
find_program(BPROM_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(BPROM_FILE_COMMAND file)
if(BPROM_DPKG_SHLIBDEPS AND BPROM_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libncursesw6, libtinfo6, zlib1g, libnettle8")
endif()
# No package_source: CPack would pack whatever lies in the folder, build folders included. The
# source release is `make dist` (the dist target below), of exactly the files under version
# control. CMake makes the package_source target only for a CPackSourceConfig.cmake of that name.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig-unused.cmake)
file(REMOVE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)

add_custom_target(dist COMMAND ${CMAKE_SOURCE_DIR}/scripts/make_dist.sh ${CMAKE_BINARY_DIR}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)
