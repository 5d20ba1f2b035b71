# Run by cmake --install (and by cpack): fills the files that name installed
# paths with those of this install, whose prefix is known only now
# (cmake --install --prefix, /usr for the package), then installs them.
# Set by install.cmake: BBS_SOURCE_DIR, BBS_STAGE, BBS_GZIP, and the install
# folders BBS_BINDIR_REL, BBS_DOCDIR_REL, BBS_MANDIR_REL.

function(bbs_full_path var rel)
  if(IS_ABSOLUTE "${rel}")
    set(${var} "${rel}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${rel}" PARENT_SCOPE)
  endif()
endfunction()

bbs_full_path(BBS_BINDIR "${BBS_BINDIR_REL}")
bbs_full_path(BBS_DOCDIR "${BBS_DOCDIR_REL}")
bbs_full_path(bbs_mandir "${BBS_MANDIR_REL}")
# A manual page writes its hyphens as \-.
string(REPLACE "-" "\\-" BBS_BINDIR_ROFF "${BBS_BINDIR}")
string(REPLACE "-" "\\-" BBS_DOCDIR_ROFF "${BBS_DOCDIR}")

# One stage folder per destination, so that installs side by side do not
# share their files.
string(MD5 bbs_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${BBS_STAGE}/${bbs_key}")

function(bbs_fill template output)
  file(READ "${BBS_SOURCE_DIR}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${output}" "${text}")
endfunction()

bbs_fill(docs/systemd/bbs-sweep.service.in "${stage}/bbs-sweep.service")
file(INSTALL DESTINATION "${BBS_DOCDIR}/examples" TYPE FILE
  FILES "${stage}/bbs-sweep.service")

bbs_fill(docs/man/bbs-sweep.8.in "${stage}/bbs-sweep.8")
# gzip -n: the same page always gives the same bytes.
execute_process(COMMAND "${BBS_GZIP}" -9 -n -f "${stage}/bbs-sweep.8"
  RESULT_VARIABLE bbs_rc)
if(NOT bbs_rc EQUAL 0)
  message(FATAL_ERROR "gzip of bbs-sweep.8 failed")
endif()
file(INSTALL DESTINATION "${bbs_mandir}/man8" TYPE FILE
  FILES "${stage}/bbs-sweep.8.gz")
