// The report of a failed file operation: its letters and its text.
#include <gtest/gtest.h>

#include <string>

#include "io_error.h"

namespace bbs {
namespace {

// The code is two letters, the operation first and the file kind second, and case tells kinds
// apart: "rm" is a read of mb, "rM" a read of msg. The same letter may stand in both places with
// different meanings, as o does in "oC" for open and in "ro" for oldbid.
TEST(IoErrorReport, NamesOperationAndKind) {
  // Every operation and every file kind once, with its IoCode letters.
  struct Case {
    IoError e;
    const char* code;
    const char* text;
  } cases[] = {
      {.e = {IoOp::kOpen, FileKind::kCfg}, .code = "oC", .text = "mode: open file: cfg"},
      {.e = {IoOp::kRead, FileKind::kMb}, .code = "rm", .text = "mode: read file: mb"},
      {.e = {IoOp::kWrite, FileKind::kTemp},
       .code = "wt",
       .text = "mode: write file: temp"},
      {.e = {IoOp::kSeek, FileKind::kDir}, .code = "sd", .text = "mode: seek file: dir"},
      {.e = {IoOp::kClose, FileKind::kWp}, .code = "cw", .text = "mode: close file: wp"},
      {.e = {IoOp::kOpen, FileKind::kGm}, .code = "oG", .text = "mode: open file: gm"},
      {.e = {IoOp::kRename, FileKind::kMb},
       .code = "nm",
       .text = "mode: rename file: mb"},
      {.e = {IoOp::kRead, FileKind::kJnl}, .code = "rj", .text = "mode: read file: jnl"},
      {.e = {IoOp::kRead, FileKind::kBid}, .code = "rb", .text = "mode: read file: bid"},
      {.e = {IoOp::kRead, FileKind::kOldBid},
       .code = "ro",
       .text = "mode: read file: oldbid"},
      {.e = {IoOp::kRead, FileKind::kMsg}, .code = "rM", .text = "mode: read file: msg"},
      {.e = {IoOp::kRead, FileKind::kInfo},
       .code = "rI",
       .text = "mode: read file: info"},
      {.e = {IoOp::kRead, FileKind::kHelp},
       .code = "rH",
       .text = "mode: read file: help"},
      {.e = {IoOp::kRead, FileKind::kFwd}, .code = "rF", .text = "mode: read file: fwd"},
  };
  // The table holds just the middle of the report. The head with its bell character and the tail
  // "Abort end. " are the same for each case, so they are added in the comparison. The tail ends
  // in a space with no newline, and both are part of the expected text.
  for (const auto& c : cases) {
    EXPECT_EQ(io_code(c.e), c.code);
    EXPECT_EQ(io_error_report(c.e),
              std::string("\aFile I/O error:  ") + c.text + "\nAbort end. ");
  }
}

}  // namespace
}  // namespace bbs
