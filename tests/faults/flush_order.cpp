// The order in which an undisturbed run flushes and renames, read from the
// shim's log of its operations.
#include <set>

#include "harness.h"

namespace bbs::faults {

// Rebuilt files reach the disk before the rename that puts them in place,
// and the folder right after it, before anything else is written; nothing
// written is left unflushed when a switch commits (the rename that puts
// its marker in place). A probe that proves a rename is no file of the
// store and need not reach the disk.
std::vector<std::string> ordering_faults(const std::vector<LogEntry>& log) {
  std::vector<std::string> faults;
  std::set<std::string> dirty;
  std::string renamed, folder;  // the last rename's target, its folder
  for (const LogEntry& e : log) {
    const bool mutates = e.what == "write" || e.what == "truncate" || e.what == "fsync" ||
                         e.what == "rename";
    if (!renamed.empty() && mutates) {
      if (!(e.what == "fsync" && e.a == folder))
        faults.push_back("folder not flushed right after renaming to " + renamed);
      renamed.clear();
    }
    if (e.what == "write" || e.what == "truncate" || e.what == "open-empty")
      dirty.insert(e.a);
    if (e.what == "fsync") dirty.erase(e.a);
    if (e.what == "rename" && e.b.find(".probe") == std::string::npos) {
      if (dirty.count(e.a))
        faults.push_back(e.a + " renamed to " + e.b + " before it was flushed");
      dirty.erase(e.a);
      if (e.b == kMarker)
        for (const std::string& d : dirty)
          faults.push_back(d + " not flushed before the commit");
      renamed = e.b;
      // Built apart and moved in: assigning "." in place trips a false
      // -Wrestrict of GCC 12 once this loop stands in a file of its own.
      const fs::path parent = fs::path(e.b).parent_path();
      folder = parent.empty() ? std::string(".") : parent.string();
    }
  }
  if (!renamed.empty())
    faults.push_back("folder not flushed after renaming to " + renamed);
  return faults;
}

}  // namespace bbs::faults
