// Fault-injection harness over the built programs. For each program mode it
// runs the mode once undisturbed on a small store (the reference), then
// again with the k-th write, the k-th flush to disk and the k-th rename
// failing (ENOSPC, then EIO) for every k until a run completes undisturbed,
// with the disk filling up at the k-th write (a short write, then ENOSPC
// for every later one), and with the process killed just before its k-th
// such operation. After
// every disturbed run it checks the report and the line after it that names
// the file and the injected error, that nothing live was lost, and
// that an undisturbed rerun of the same mode gives the reference result.
// For mbsweep it also plays the BBS beside the run: after each disturbed
// run it takes in a message (record and text appended by name) before the
// rerun, and it takes one in while the run waits before each of its
// operations; every message must stay readable where its record points.
//
//   fault_harness BIN_DIR SHIM_SO [--dump DIR] [mode...]
//   fault_harness --bbs-take-in STORE_DIR    (the BBS, as the shim runs it)
//
// Modes: mbsweep0 mbsweep1 mbsweep2 mbsweepK mbsweepW mbliftdir mbliftwp
// (default: all).
// Prints one summary line per mode; exit status 1 when any mode lost data
// or ended a disturbed run without the report.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "harness.h"

namespace bbs::faults {
namespace {

bool run_mode(Harness& h, const Mode& m) {
  Baseline base;
  base.original = m.fixture();
  materialize(h.store_path(), base.original);
  const auto ref = h.run(m, {});
  base.reference = snapshot(h.store_path());
  const auto log = read_log(h.log_path());
  const Bytes log_text =
      fs::exists(h.log_path()) ? bbs::test::read_file(h.log_path()) : "";
  // A stopped run can have finished its work, so the rerun is a second run:
  // its result is that of two undisturbed runs, which differs from that of
  // one only where the second run trims what the first one added (mode 2:
  // dir2 drops the archived records older than keep_months).
  const auto again = h.run(m, {});
  base.twice = snapshot(h.store_path());
  if (!h.dump.empty()) {
    std::string key = m.name;
    std::replace(key.begin(), key.end(), ' ', '-');
    materialize(h.dump + "/" + key + "/before", base.original);
    materialize(h.dump + "/" + key + "/after", base.reference);
    bbs::test::write_file(h.dump + "/" + key + "/ops.log", log_text);
  }
  ModeRun r{h, m, base, {}, {}, {}, {}, {}};
  if (ref.exit_code != 0 || again.exit_code != 0) {
    std::printf("%s: the undisturbed run failed (exit %d): %s\n", m.name.c_str(),
                ref.exit_code, ref.err.c_str());
    return false;
  }
  for (const auto& f : ordering_faults(log)) r.t.note(m.name + ": " + f);
  const bool ordered = r.t.notes.empty();
  unsigned ops = 0;
  for (const LogEntry& e : log)
    if (e.what == "write" || e.what == "truncate" || e.what == "fsync" ||
        e.what == "rename")
      ++ops;

  // Each disturbed run, and again with the BBS taking in a message before
  // the rerun; then the kills, before every operation while they are few,
  // else a spread, and the BBS at work while the run waits before each
  // operation, spread the same way.
  failure_rounds(r);
  const unsigned step = ops <= 150 ? 1 : ops / 150 + 1;
  kill_rounds(r, ops, step);
  if (m.beside_bbs) bbs_during_rounds(r, ops, step);
  if (m.beside_bbs) moved_rounds(r, ops, step);
  const Tally& t = r.t;
  const BbsTally &before = r.before, &during = r.during, &twice = r.twice;

  std::printf(
      "%-14s injections %4u  clean reports %4u/%-4u  intact %4u/%-4u  restored by rerun %4u/%-4u  losses %u%s\n",
      m.name.c_str(), t.tried, t.reports, t.failures, t.intact, t.tried, t.restored,
      t.tried, t.losses, ordered ? "" : "  (flush order faults)");
  if (t.as_twice)
    std::printf("    %u reruns gave the result of two undisturbed runs:%s\n", t.as_twice,
                differing(base.reference, base.twice).c_str());
  if (m.beside_bbs) {
    print_bbs("a BBS message before each rerun:", before);
    print_bbs("a BBS message during the run:", during);
    print_bbs("two around an operation, no lease:", twice);
    std::printf("    %-34s %4u runs  restored by rerun %4u/%-4u  losses %u\n",
                "the store moved before each rerun:", r.moved.tried, r.moved.restored,
                r.moved.tried, r.moved.losses);
  }
  for (const auto* notes : {&t.notes, &before.notes, &during.notes, &twice.notes,
                            static_cast<const std::vector<std::string>*>(&r.moved.notes)})
    for (const auto& n : *notes) {
      std::string shown;
      for (char ch : n)
        shown += ch == '\a'   ? std::string("\\a")
                 : ch == '\n' ? std::string("\\n")
                              : std::string(1, ch);
      std::printf("    %s\n", shown.c_str());
    }
  return ordered && t.losses == 0 && t.reports == t.failures && before.losses == 0 &&
         during.losses == 0 && twice.losses == 0 && r.moved.losses == 0 &&
         before.refused == 0 && before.tried == before.kept + before.refused;
}

}  // namespace

int harness_main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--bbs-take-in") {
    bbs_take_in(argv[2], argc == 4 ? argv[3] : "");
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: fault_harness BIN_DIR SHIM_SO [--dump DIR] [mode...]\n");
    return 2;
  }
  Harness h{
      fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string(),
      (fs::temp_directory_path() / ("bbsfaults." + std::to_string(::getpid()))).string(),
      fs::canonical("/proc/self/exe").string(), ""};
  const std::vector<Mode> modes = {
      {.name = "mbsweep 0",
       .args = {"mbsweep", "0"},
       .fixture = sweep_store,
       .losses = sweep_losses,
       .beside_bbs = true},
      {.name = "mbsweep 1",
       .args = {"mbsweep", "1"},
       .fixture = sweep_store,
       .losses = sweep_losses,
       .beside_bbs = true},
      {.name = "mbsweep 2",
       .args = {"mbsweep", "2"},
       .fixture = sweep_store,
       .losses = sweep_losses,
       .beside_bbs = true},
      {.name = "mbsweep K",
       .args = {"mbsweep", "K"},
       .fixture = sweep_store,
       .losses = sweep_losses,
       .beside_bbs = true},
      {.name = "mbsweep W",
       .args = {"mbsweep", "W"},
       .fixture = sweep_store,
       .losses = sweep_losses,
       .beside_bbs = true},
      {.name = "mblift dir",
       .args = {"mblift", kDir6, kMb6},
       .fixture = lift_store,
       .losses = lift_dir_losses},
      {.name = "mblift wp",
       .args = {"mblift", "w", kWp6},
       .fixture = lift_store,
       .losses = lift_wp_losses},
  };
  std::set<std::string> wanted;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--dump" && i + 1 < argc)
      h.dump = fs::absolute(argv[++i]).string();
    else
      wanted.insert(argv[i]);
  }
  bool ok = true;
  for (const Mode& m : modes) {
    std::string key = m.name;
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    if (!wanted.empty() && !wanted.count(key)) continue;
    ok = run_mode(h, m) && ok;
  }
  if (wanted.empty() || wanted.count("mbsweep1")) ok = damaged_marker_refused(h) && ok;
  fs::remove_all(h.work);
  return ok ? 0 : 1;
}

}  // namespace bbs::faults

int main(int argc, char** argv) { return bbs::faults::harness_main(argc, argv); }
