# Installation layout and the Debian package: the five programs go to bin,
# their manual pages to share/man/man1, man5 and man8, compressed the way
# Debian ships manual pages.
include(GNUInstallDirs)

set(BBS_PROGRAMS mbsweep mblift nodeprep nodeterm mbcheck)
foreach(prog IN LISTS BBS_PROGRAMS)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# gzip -n leaves name and time out of the header, so the same page always
# gives the same bytes.
find_program(BBS_GZIP gzip REQUIRED)
file(GLOB bbs_man_pages CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/docs/man/*.1 ${CMAKE_SOURCE_DIR}/docs/man/*.5
  ${CMAKE_SOURCE_DIR}/docs/man/*.8)
set(bbs_man_outputs)
foreach(page IN LISTS bbs_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  set(plain ${CMAKE_BINARY_DIR}/man/man${section}/${name})
  set(out ${plain}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${plain}
    COMMAND ${BBS_GZIP} -9 -n -f ${plain}
    DEPENDS ${page}
    COMMENT "Compressing manual page ${name}"
    VERBATIM)
  list(APPEND bbs_man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${bbs_man_outputs})

set(BBS_PACKAGE_MAINTAINER "BBS utilities maintainers <bbs-utils@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oskeld-bbs-utils)
set(CPACK_PACKAGE_VERSION 0.70)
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
it and previews what mbsweep would do.")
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

# The nightly schedule (systemd units and their environment file) is an
# example for the operator to copy and edit, not a unit that runs as
# installed; bbs-sweep(8) explains it.
install(FILES
  ${CMAKE_SOURCE_DIR}/docs/systemd/bbs-sweep.service
  ${CMAKE_SOURCE_DIR}/docs/systemd/bbs-sweep.timer
  ${CMAKE_SOURCE_DIR}/docs/systemd/bbs-sweep.env
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/oskeld-bbs-utils/examples)
