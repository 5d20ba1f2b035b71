// The report of a failed file operation: its letters and its text.
#include <gtest/gtest.h>

#include <string>

#include "io_error.h"

namespace bbs {
namespace {

TEST(IoErrorReport, NamesOperationAndKind) {
  // Every operation and every file kind once, with its IoCode letters.
  struct Case {
    IoError e;
    const char* code;
    const char* text;
  } cases[] = {
      {{IoOp::kOpen, FileKind::kCfg}, "oC", "mode: open file: cfg"},
      {{IoOp::kRead, FileKind::kMb}, "rm", "mode: read file: mb"},
      {{IoOp::kWrite, FileKind::kTemp}, "wt", "mode: write file: temp"},
      {{IoOp::kSeek, FileKind::kDir}, "sd", "mode: seek file: dir"},
      {{IoOp::kClose, FileKind::kWp}, "cw", "mode: close file: wp"},
      {{IoOp::kOpen, FileKind::kGm}, "oG", "mode: open file: gm"},
      {{IoOp::kRename, FileKind::kMb}, "nm", "mode: rename file: mb"},
      {{IoOp::kRead, FileKind::kJnl}, "rj", "mode: read file: jnl"},
      {{IoOp::kRead, FileKind::kBid}, "rb", "mode: read file: bid"},
      {{IoOp::kRead, FileKind::kOldBid}, "ro", "mode: read file: oldbid"},
      {{IoOp::kRead, FileKind::kMsg}, "rM", "mode: read file: msg"},
      {{IoOp::kRead, FileKind::kInfo}, "rI", "mode: read file: info"},
      {{IoOp::kRead, FileKind::kHelp}, "rH", "mode: read file: help"},
      {{IoOp::kRead, FileKind::kFwd}, "rF", "mode: read file: fwd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io_code(c.e), c.code);
    EXPECT_EQ(io_error_report(c.e),
              std::string("\aFile I/O error:  ") + c.text + "\nAbort end. ");
  }
}

}  // namespace
}  // namespace bbs
