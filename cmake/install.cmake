# Installation layout and the Debian package: the five programs and the TNC
# simulator go to bin, their manual pages to share/man/man1, man5 and man8,
# compressed the way Debian ships manual pages; the copyright file, the
# changelog, the README and the example files to share/doc/<package>, as
# Debian keeps them.
include(GNUInstallDirs)

# The package's version is the programs' own, from their version line, in
# Debian's order: 0.70beta5 becomes 0.70~beta5, which sorts before 0.70.
file(STRINGS ${CMAKE_SOURCE_DIR}/lib/program/program.h bbs_version_line
  REGEX "kVersionLine = \"[^\"]*Version ")
string(REGEX REPLACE ".*Version ([^\"]*)\".*" "\\1" BBS_PROGRAM_VERSION
  "${bbs_version_line}")
if(NOT BBS_PROGRAM_VERSION MATCHES "^[0-9][0-9.]*[a-z0-9]*$")
  message(FATAL_ERROR "no version in the version line of lib/program/program.h")
endif()
string(REGEX REPLACE "^([0-9.]*[0-9])([a-z])" "\\1~\\2" BBS_PACKAGE_VERSION
  "${BBS_PROGRAM_VERSION}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/lib/program/program.h)

set(BBS_PACKAGE_NAME oskeld-bbs-utils)
set(BBS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${BBS_PACKAGE_NAME})
set(BBS_PACKAGE_MAINTAINER "BBS utilities maintainers <bbs-utils@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

install(TARGETS mbsweep mblift nodeprep nodeterm mbcheck tncsim
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -n leaves name and time out of the header, so the same file always
# gives the same bytes. Each compressed file is built from a copy, so that
# the source stays as it is.
find_program(BBS_GZIP gzip REQUIRED)
set(bbs_gzip_outputs)
function(bbs_install_gzipped source plain destination)
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${BBS_GZIP} -9 -n -f ${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${plain}"
    VERBATIM)
  install(FILES ${plain}.gz DESTINATION ${destination})
  set(bbs_gzip_outputs ${bbs_gzip_outputs} ${plain}.gz PARENT_SCOPE)
endfunction()

# bbs-sweep.8.in names installed paths: install_paths.cmake below fills
# and installs it.
file(GLOB bbs_man_pages CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/docs/man/*.1 ${CMAKE_SOURCE_DIR}/docs/man/*.5
  ${CMAKE_SOURCE_DIR}/docs/man/*.8)
foreach(page IN LISTS bbs_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  bbs_install_gzipped(${page} ${CMAKE_BINARY_DIR}/man/man${section}/${name}
    ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# A native package keeps its changelog as changelog.gz; the maintainer who
# signs it is the package's.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
bbs_install_gzipped(${CMAKE_BINARY_DIR}/packaging/changelog
  ${CMAKE_BINARY_DIR}/doc/changelog ${BBS_DOC_DIR})
add_custom_target(compressed_docs ALL DEPENDS ${bbs_gzip_outputs})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${BBS_DOC_DIR})

# Files for the operator to start from, installed as they are (small and
# meant to be copied). Further examples go into this list. The nightly
# schedule (systemd units and their environment file) is an example to copy
# and edit, not a unit that runs as installed; bbs-sweep(8) explains it.
set(BBS_EXAMPLES
  ${CMAKE_SOURCE_DIR}/docs/cfg.bbs.example
  ${CMAKE_SOURCE_DIR}/docs/gm.example
  ${CMAKE_SOURCE_DIR}/docs/tnc-commands.example
  ${CMAKE_SOURCE_DIR}/docs/systemd/bbs-sweep.timer
  ${CMAKE_SOURCE_DIR}/docs/systemd/bbs-sweep.env)
install(FILES ${BBS_EXAMPLES} DESTINATION ${BBS_DOC_DIR}/examples)

# The service and bbs-sweep(8) name the installed programs and examples:
# filled in at install time, since cmake --install --prefix and the package
# (/usr) choose the prefix after the build was configured.
install(CODE "
  set(BBS_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(BBS_STAGE \"${CMAKE_BINARY_DIR}/install-paths\")
  set(BBS_GZIP \"${BBS_GZIP}\")
  set(BBS_BINDIR_REL \"${CMAKE_INSTALL_BINDIR}\")
  set(BBS_DOCDIR_REL \"${BBS_DOC_DIR}\")
  set(BBS_MANDIR_REL \"${CMAKE_INSTALL_MANDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_paths.cmake\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BBS_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${BBS_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${BBS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BBS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "maintenance, conversion and TNC tools for a packet-radio BBS")
# CPack puts the summary first and indents each line of the rest itself.
set(CPACK_PACKAGE_DESCRIPTION
  "mbsweep keeps the message directory, message base and White Pages of the
BBS tidy; mblift converts version 0.60 data files to the 0.70 layout;
nodeprep initializes the TNC from a commands file and nodeterm is a
minimal terminal to it; mbcheck checks a message store without changing
it and previews what mbsweep would do. tncsim simulates a TNC on a
pseudo-terminal for trying nodeprep and nodeterm without a radio.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The dependencies (the C and C++ runtime) come from the binaries themselves;
# the host's tools cannot read those of a cross build.
find_program(BBS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BBS_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
