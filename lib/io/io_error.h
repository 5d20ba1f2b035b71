// The uniform report of a failed operation on a data file. A failed
// operation throws IoError, which the program's entry function turns into
// the report and exit code 16; callers hold no error paths.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "error.h"

namespace bbs {

/// The operation that failed.
enum class IoOp : uint8_t { kOpen, kClose, kRead, kWrite, kSeek, kRename };

/// The file it failed on, as the report names it.
enum class FileKind : uint8_t {
  kTemp,
  kJnl,
  kMb,
  kDir,
  kWp,
  kBid,
  kOldBid,
  kCfg,
  kMsg,
  kInfo,
  kHelp,
  kFwd,
  kGm,
};

/// An IoCode (operation and file kind), the file's path where the failing
/// layer knows it, and the errno of the call that failed; the report shows
/// the code alone, the line after it the path and the reason.
struct IoError : Error {
  IoError(IoOp op, FileKind kind, std::string path = {}, int errnum = 0)
      : Error("I/O error"), op(op), kind(kind), path(std::move(path)), errnum(errnum) {}
  IoOp op;
  FileKind kind;
  std::string path;
  // The errno of the failing call, or for a refusal of the program's own
  // the one that says it (EFBIG: more records than record numbers reach;
  // kNotRegularFile, kFileShrank below); 0 where the refusal carries its
  // own reason (UnmappedPath).
  int errnum;
};

/// The errnum of an open refused because the file is no regular file, for
/// a FIFO, a device or a socket (a folder gives EISDIR).
inline constexpr int kNotRegularFile = -1;
/// The errnum of a read that found the file shorter than it was.
inline constexpr int kFileShrank = -2;

/// EISDIR for a folder, else kNotRegularFile: the errnum of a refused open
/// of a file of this st_mode.
int not_regular_error(unsigned mode);

/// Why an operation failed, for the line after the report: the system's
/// text for an errno, or what kNotRegularFile and kFileShrank stand for.
std::string io_reason(int errnum);

/// The exact report: BEL, "File I/O error:  ", operation, kind, LF,
/// "Abort end. ".
std::string io_error_report(const IoError& e);

/// The IoCode as two letters, operation then kind ("rC": read, cfg).
std::string io_code(const IoError& e);

}  // namespace bbs
