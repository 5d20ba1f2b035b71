// A switch that a stopped run had committed, as the next run finishes it,
// and a marker that cannot be read, which every mode refuses.
#include <sys/stat.h>

#include <sstream>

#include "harness.h"

namespace bbs::faults {

// The store in `folder` as the next run of any mode will find it: a switch
// that a stopped run had committed (its marker is there) is finished
// first. The marker names each new file ("work", with its inode first on
// the line "new") and the file it replaces ("target"); a new file that
// still waits under its work name takes the target's name, and an old file
// that an exchange left under the work name is removed.
Files settled(const std::string& folder) {
  Files c = snapshot(folder);
  auto marker = c.find(kMarker);
  if (marker == c.end()) return c;
  std::istringstream in(marker->second);
  std::string line, work, target;
  // Names follow their folder's number; the harness's store is one folder.
  auto name = [](const std::string& value) { return value.substr(value.find(' ') + 1); };
  while (std::getline(in, line)) {
    if (line.rfind("work ", 0) == 0) work = name(line.substr(5));
    if (line.rfind("target ", 0) == 0) target = name(line.substr(7));
    if (line.rfind("new ", 0) != 0 || !c.count(work)) continue;
    unsigned long long ino = 0;
    std::istringstream(line.substr(4)) >> ino;
    struct stat st;
    if (::stat((folder + "/" + work).c_str(), &st) == 0 && st.st_ino == ino)
      c[target] = c[work];
    c.erase(work);
  }
  return c;
}

// A switch marker that cannot be read (damaged, or another program's file)
// is never taken for no switch: every mode refuses to run, and the store
// stays as it is.
bool damaged_marker_refused(Harness& h) {
  Files store = sweep_store();
  store[kMarker] = "mbsweep switch 2\ncompaction mb\n";  // cut short
  bool ok = true;
  for (const char* mode : {"0", "1", "2", "K", "W"}) {
    materialize(h.store_path(), store);
    const Mode m{.name = "mbsweep",
                 .args = {"mbsweep", mode},
                 .fixture = sweep_store,
                 .losses = sweep_losses};
    const auto res = h.run(m, {});
    ok = ok && res.exit_code == 1 &&
         res.err.find("cannot be read") != std::string::npos &&
         snapshot(h.store_path()) == store;
  }
  std::printf("%-14s damaged switch marker: %s\n", "mbsweep",
              ok ? "refused, store kept" : "NOT REFUSED");
  return ok;
}

}  // namespace bbs::faults
