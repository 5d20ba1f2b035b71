// The rounds of failures: the k-th write, flush to disk and rename failing
// with ENOSPC and with EIO for every k until a run completes undisturbed,
// and a disk that fills up at the k-th write. A failed run must end with
// the report that names the file, and the program's line with the error.
#include <cerrno>
#include <cstring>

#include "harness.h"

namespace bbs::faults {
namespace {

// The file kind that the report names for an operation on `name`, or ""
// when the harness does not know the file (a work file beside the temp
// file; then any kind is accepted).
std::string kind_text(const std::string& name) {
  const std::string base = fs::path(name).filename().string();
  if (base == kTemp) return "file: temp";
  for (auto [file, text] : {std::pair{kDir2, "file: dir"},
                            {kDir, "file: dir"},
                            {kMb, "file: mb"},
                            {kWp, "file: wp"}})
    if (base == file) return text;
  return "";
}

}  // namespace

void check_report(ModeRun& r, const bbs::test::RunResult& res,
                  const std::vector<LogEntry>& log,
                  std::vector<LogEntry>::const_iterator fired, const std::string& op,
                  const std::string& err, const std::string& tag) {
  Tally& t = r.t;
  ++t.failures;
  std::string kind = kind_text(fired->b);
  if (fired->b == "." || fs::is_directory(r.h.store_path() + "/" + fired->b)) {
    // A folder is flushed for the name that changed last in it.
    for (auto it = fired; it != log.begin();) {
      --it;
      if (it->what == "rename" || it->what == "unlink" || it->what == "open-empty") {
        kind = kind_text(it->what == "rename" ? it->b : it->a);
        break;
      }
    }
  }
  const std::string opname = op == "rename" ? "mode: rename " : "mode: write ";
  // The report, exactly (any kind where the harness does not know the
  // file), then the program's line that names the file with the injected
  // error as its reason: one line, and nothing after it.
  const std::string head = "\aFile I/O error:  " + opname + kind;
  const std::string tail = "\nAbort end. \n" + r.m.args[0] + ": ";
  const std::string reason =
      ": " + std::string(std::strerror(err == std::string("EIO") ? EIO : ENOSPC)) + "\n";
  const size_t at = res.err.rfind(head);
  const size_t line = at == std::string::npos ? at : res.err.find(tail, at + head.size());
  const bool ends =
      line != std::string::npos &&
      (!kind.empty() ? line == at + head.size() : res.err.find('\n', at) == line) &&
      res.err.ends_with(reason) &&
      res.err.find('\n', line + tail.size()) == res.err.size() - 1;
  if (res.exit_code == 16 && ends)
    ++t.reports;
  else
    t.note(tag + " on " + fired->b + ": exit " + std::to_string(res.exit_code) +
           ", stderr \"" + res.err + "\"");
}

void failure_rounds(ModeRun& r) {
  for (const char* op : {"write", "fsync", "rename"})
    for (const char* err : {"ENOSPC", "EIO"})
      for (unsigned k = 1; r.disturb(op, err, k); ++k) {
      }
  // A disk that fills up: a short write, then ENOSPC for good.
  for (unsigned k = 1; r.disturb("full", "ENOSPC", k); ++k) {
  }
}

}  // namespace bbs::faults
