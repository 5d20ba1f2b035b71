// The I/O error report.
#include "io_error.h"

namespace bbs {

// Builds the report by choosing one fixed phrase for the operation and one for the file kind and
// joining them between a fixed opening and ending. Both phrases start in their question-mark form,
// which stays when no case matches. The text ends in a blank, without a line feed.
std::string io_error_report(IoError e) {
  const char* op = "mode: ? ";
  switch (e.op) {
    case 'o': op = "mode: open "; break;
    case 'c': op = "mode: close "; break;
    case 'r': op = "mode: read "; break;
    case 'w': op = "mode: write "; break;
    case 's': op = "mode: seek "; break;
    case 'n': op = "mode: rename "; break;
  }
  const char* kind = "file: ?";
  switch (e.kind) {
    case 't': kind = "file: temp"; break;
    case 'j': kind = "file: jnl"; break;
    case 'm': kind = "file: mb"; break;
    case 'd': kind = "file: dir"; break;
    case 'w': kind = "file: wp"; break;
    case 'b': kind = "file: bid"; break;
    case 'o': kind = "file: oldbid"; break;
    case 'C': kind = "file: cfg"; break;
    case 'M': kind = "file: msg"; break;
    case 'I': kind = "file: info"; break;
    case 'H': kind = "file: help"; break;
    case 'F': kind = "file: fwd"; break;
    case 'G': kind = "file: gm"; break;
  }
  return std::string("\aFile I/O error:  ") + op + kind + "\nAbort end. ";
}

}  // namespace bbs
