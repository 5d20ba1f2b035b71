// The uniform report of a failed operation on a data file. A failed
// operation throws IoError, which the program's entry function turns into
// the report and exit code 16; callers hold no error paths.
#pragma once

#include <string>

namespace bbs {

/// An IoCode: the operation letter (o c r w s, and n for a rename) and the
/// file kind letter (t j m d w b o C M I H F G).
struct IoError {
  char op;
  char kind;
};

/// The exact report: BEL, "File I/O error:  ", operation, kind, LF,
/// "Abort end. ".
std::string io_error_report(IoError e);

}  // namespace bbs
