// The harness core: the programs run under the fault shim, snapshots of the
// store they work on, and one disturbed run with the checks every kind of
// round shares (nothing live lost, an undisturbed rerun restores the
// reference).
#include <algorithm>
#include <sstream>

#include "harness.h"

namespace bbs::faults {

// Takes only regular files directly in the folder, keyed by bare name, with their whole contents,
// so two snapshots compare with ==. A missing folder makes the iterator throw.
Files snapshot(const std::string& folder) {
  Files files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file())
      files[e.path().filename().string()] = bbs::test::read_file(e.path().string());
  return files;
}

void materialize(const std::string& folder, const Files& files) {
  // Emptied first, so that a scratch file or switch marker left by the previous round cannot steer
  // the next one.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, content] : files)
    bbs::test::write_file(folder + "/" + name, content);
}

// What the comparison with the reference leaves out: the scratch file,
// which a mode that does not rebuild anything never removes.
Files comparable(Files f) {
  f.erase(kTemp);
  return f;
}

// A missing file and an empty one both come back as empty bytes; callers that must tell them apart
// look in the map, as differing() does.
Bytes file_of(const Files& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? Bytes() : it->second;
}

// The names of the files that differ between two stores.
std::string differing(const Files& a, const Files& b) {
  std::string names;
  const Files ca = comparable(a), cb = comparable(b);
  // The first pass names files that changed or are absent from b, the second those only in b,
  // marked "+". Every name brings its own leading space: a changed x and an extra y give " x +y".
  for (const auto& [name, content] : ca)
    if (!cb.count(name) || cb.at(name) != content) names += " " + name;
  for (const auto& [name, content] : cb)
    if (!ca.count(name)) names += " +" + name;
  return names;
}

// A missing log gives no entries. Fields split at white space, so an operation with a single name
// leaves b empty.
std::vector<LogEntry> read_log(const std::string& path) {
  std::vector<LogEntry> log;
  std::istringstream in(fs::exists(path) ? bbs::test::read_file(path) : "");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    LogEntry e;
    words >> e.what >> e.a >> e.b;
    log.push_back(e);
  }
  return log;
}

bbs::test::RunResult Harness::run(const Mode& m, const std::vector<std::string>& fault,
                                  const std::string& folder) {
  std::vector<std::string> argv = {bin_dir + "/" + m.args[0]};
  argv.insert(argv.end(), m.args.begin() + 1, m.args.end());
  std::vector<std::string> env = {kNow, "LD_PRELOAD=" + shim,
                                  "BBS_FAULT_LOG=" + log_path(), "BBS_FAULT_NOSYNC=1"};
  env.insert(env.end(), fault.begin(), fault.end());
  // Removed before the start, so the log describes this run alone; a caller must read it before
  // running anything else.
  fs::remove(log_path());
  return bbs::test::run_program(argv, folder.empty() ? store_path() : folder, "", env);
}

bool disturbed_run(ModeRun& r, const std::string& op, const std::string& err,
                   unsigned k) {
  Harness& h = r.h;
  const Mode& m = r.m;
  Tally& t = r.t;
  materialize(h.store_path(), r.base.original);
  const auto res = h.run(m, {"BBS_FAULT_OP=" + op, "BBS_FAULT_AT=" + std::to_string(k),
                             "BBS_FAULT_ERR=" + err});
  const auto log = read_log(h.log_path());
  auto fired = std::find_if(log.begin(), log.end(), [](const LogEntry& e) {
    return e.what == "inject" || e.what == "kill";
  });
  const std::string tag = m.name + " " + op + "#" + std::to_string(k) + " " + err;
  // With k past the last matching operation nothing fires. The run must then exit 0 and equal the
  // reference; a mismatch counts as a loss, but the round is not added to tried.
  if (fired == log.end()) {
    if (res.exit_code != 0 ||
        comparable(snapshot(h.store_path())) != comparable(r.base.reference)) {
      ++t.losses;
      t.note(tag + ": undisturbed run differs from the reference");
    }
    return false;
  }
  ++t.tried;
  if (fired->what == "inject") check_report(r, res, log, fired, op, err, tag);
  // Losses are judged before the rerun, which works on the same folder and would cover up what the
  // fault left.
  const auto lost = m.losses(r.base.original, r.base.reference, settled(h.store_path()));
  if (lost.empty()) ++t.intact;
  for (const auto& l : lost) t.note(tag + " at " + fired->b + ": " + l);
  const auto rerun = h.run(m, {});
  const Files result = comparable(snapshot(h.store_path()));
  // A fault late enough to strike after the work took effect makes the rerun a second full run, so
  // the result of two undisturbed runs is accepted too.
  const bool same = rerun.exit_code == 0 && (result == comparable(r.base.reference) ||
                                             result == comparable(r.base.twice));
  if (same) {
    ++t.restored;
    if (result != comparable(r.base.reference)) ++t.as_twice;
  } else {
    t.note(tag + " at " + fired->b + ": rerun exit " + std::to_string(rerun.exit_code) +
           ", differs in" + differing(r.base.reference, result));
  }
  // One round adds at most one loss, even when data is lost and the rerun also fails.
  if (!lost.empty() || !same) ++t.losses;
  return true;
}

// The BBS variant repeats the same fault, and only once it is known to fire at this k.
bool ModeRun::disturb(const std::string& op, const std::string& err, unsigned k) {
  if (!disturbed_run(*this, op, err, k)) return false;
  if (m.beside_bbs)
    bbs_before_rerun(*this,
                     {"BBS_FAULT_OP=" + op, "BBS_FAULT_AT=" + std::to_string(k),
                      "BBS_FAULT_ERR=" + err},
                     m.name + " " + op + "#" + std::to_string(k) + " " + err);
  return true;
}

}  // namespace bbs::faults
