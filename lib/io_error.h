// The uniform report of a failed operation on a data file. A failed
// operation throws IoError, which the program's entry function turns into
// the report and exit code 16; callers hold no error paths.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace bbs {

/// The operation that failed.
enum class IoOp : uint8_t { kOpen, kClose, kRead, kWrite, kSeek, kRename };

/// The file it failed on, as the report names it.
enum class FileKind : uint8_t {
  kTemp, kJnl, kMb, kDir, kWp, kBid, kOldBid, kCfg, kMsg, kInfo, kHelp, kFwd, kGm,
};

/// An IoCode (operation and file kind), and the file's path where the
/// failing layer knows it; the report shows the code alone.
struct IoError {
  IoError(IoOp op, FileKind kind, std::string path = {})
      : op(op), kind(kind), path(std::move(path)) {}
  IoOp op;
  FileKind kind;
  std::string path;
};

/// The exact report: BEL, "File I/O error:  ", operation, kind, LF,
/// "Abort end. ".
std::string io_error_report(const IoError& e);

/// The IoCode as two letters, operation then kind ("rC": read, cfg).
std::string io_code(const IoError& e);

}  // namespace bbs
