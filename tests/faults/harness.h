// The fault-injection harness over the built programs (fault_harness): the
// store it works on, the programs' runs under the fault shim, and the tallies
// of the rounds. Each kind of round lives in its own file:
//   fixtures.cpp        the small stores every mode starts from
//   harness.cpp         runs under the shim, store snapshots, one disturbed run
//   losses.cpp          what counts as lost after a disturbed run
//   flush_order.cpp     the order of flushes and renames an undisturbed run keeps
//   failure_rounds.cpp  write, flush and rename failures, and a disk that fills up
//   kill_rounds.cpp     the process killed before each of its operations
//   bbs_rounds.cpp      the BBS taking in messages beside mbsweep
//   switch_resume.cpp   a stopped switch as the next run finishes it
//   moved_rounds.cpp    the store moved to another folder between kill and rerun
//   main.cpp            the modes, the summary lines, the command line
#pragma once

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records.h"
#include "testutil.h"

namespace bbs::faults {

namespace fs = std::filesystem;
using bbs::test::Bytes;

// File names of the store (those of cfg_text) and of the 0.60 sources.
inline constexpr const char* kDir = test::StdNames::dir;
inline constexpr const char* kDir2 = test::StdNames::dir2;
inline constexpr const char* kMb = test::StdNames::mb;
inline constexpr const char* kWp = test::StdNames::wp;
inline constexpr const char* kTemp = test::StdNames::temp;
inline constexpr const char* kGm = test::StdNames::gm;
inline constexpr const char* kDir6 = "old.dir";
inline constexpr const char* kMb6 = "old.mb";
inline constexpr const char* kWp6 = "old.wp";
// The pinned present moment of every run.
inline constexpr const char* kNow = "BBS_TEST_NOW=251201120000";
// The marker of a committed switch, beside dir.
inline const std::string kMarker = std::string(kDir) + ".switch";

using Files = std::map<std::string, Bytes>;

// ---------------------------------------------------------------- fixtures

// A dir record of a message at position `pos` whose text lies at `offset`.
DirRecord message(uint16_t pos, uint32_t offset, const Bytes& text, char status,
                  bbs::PackedDate date);
// The 0.70 store that every mode of mbsweep works on.
Files sweep_store();
// The 0.60 sources that mblift converts, beside a 0.70 White Pages file.
Files lift_store();

// ------------------------------------------------------------------ store

Files snapshot(const std::string& folder);
void materialize(const std::string& folder, const Files& files);
// What the comparison with the reference leaves out.
Files comparable(Files f);
Bytes file_of(const Files& f, const std::string& name);
// The names of the files that differ between two stores.
std::string differing(const Files& a, const Files& b);
// The store in `folder` as the next run of any mode will find it.
Files settled(const std::string& folder);

template <typename R>
std::vector<R> records_of(const Files& f, const char* name) {
  std::vector<R> out;
  auto it = f.find(name);
  if (it == f.end()) return out;
  for (size_t i = 0; (i + 1) * R::kSize <= it->second.size(); ++i) {
    R r;
    std::memcpy(r.bytes.data(), it->second.data() + i * R::kSize, R::kSize);
    out.push_back(r);
  }
  return out;
}

// ----------------------------------------------------------------- losses

// Each takes the store before the run, the reference result and the store
// as settled() gives it after a disturbed run, and names what was lost.
using LossCheck =
    std::function<std::vector<std::string>(const Files&, const Files&, const Files&)>;
std::vector<std::string> store_losses(const Files& o, const Files& f,
                                      const Files& stopped, bool wp_targets);
std::vector<std::string> sweep_losses(const Files& o, const Files& f, const Files& c);
std::vector<std::string> lift_dir_losses(const Files& o, const Files& f, const Files& c);
std::vector<std::string> lift_wp_losses(const Files& o, const Files& f, const Files& c);

// ------------------------------------------------------------------- runs

struct Mode {
  std::string name;
  std::vector<std::string> args;
  std::function<Files()> fixture;
  LossCheck losses;
  // Whether the BBS may take in messages beside the mode: every mode of
  // mbsweep; mblift converts a store that no BBS uses yet.
  bool beside_bbs = false;
};

// One line of the shim's log: the operation and its one or two names.
struct LogEntry {
  std::string what, a, b;
};

std::vector<LogEntry> read_log(const std::string& path);

struct Harness {
  std::string bin_dir, shim, work;
  std::string self;  // this program, which also plays the BBS
  std::string dump;  // when set, each mode's store before and after goes here

  // Runs in the store's folder, or in `folder` when one is given.
  bbs::test::RunResult run(const Mode& m, const std::vector<std::string>& fault,
                           const std::string& folder = "");
  std::string store_path() const { return work + "/store"; }
  std::string log_path() const { return work + "/ops.log"; }
};

// A mode's store before its undisturbed run, after it, and after a second
// one: the results a disturbed run and its rerun are measured against.
struct Baseline {
  Files original, reference, twice;
};

// How the disturbed runs of a mode ended.
struct Tally {
  unsigned tried = 0, reports = 0, failures = 0, intact = 0, restored = 0, losses = 0;
  unsigned as_twice = 0;  // restored to the result of two undisturbed runs
  std::vector<std::string> notes;
  void note(const std::string& s) {
    if (notes.size() < 12) notes.push_back(s);
  }
};

// How the runs with a BBS beside them ended.
struct BbsTally {
  unsigned tried = 0, kept = 0, losses = 0;
  unsigned discarded = 0, carried = 0, refused = 0, changed = 0;
  std::vector<std::string> notes;
  void note(const std::string& s) {
    if (notes.size() < 12) notes.push_back(s);
  }
  void outcome(const bbs::test::RunResult& r) {
    if (r.err.find("is discarded") != std::string::npos) ++discarded;
    if (r.err.find("carried over") != std::string::npos) ++carried;
  }
};

// The rounds of one mode: what they run against and how they ended.
struct ModeRun {
  Harness& h;
  const Mode& m;
  const Baseline& base;
  Tally t;
  BbsTally before, during, twice;
  Tally moved;  // the store moved between the kill and the rerun

  // One disturbed run and its checks, then (beside the BBS) the same run
  // with a BBS message before the rerun. Returns false when the fault did
  // not fire (the run went through undisturbed).
  bool disturb(const std::string& op, const std::string& err, unsigned k);
};

// One disturbed run and its checks (harness.cpp).
bool disturbed_run(ModeRun& r, const std::string& op, const std::string& err, unsigned k);

// ----------------------------------------------------------------- rounds

// Rebuilt files reach the disk before the rename that puts them in place.
std::vector<std::string> ordering_faults(const std::vector<LogEntry>& log);
// The k-th write, flush and rename failing, and the disk filling up.
void failure_rounds(ModeRun& r);
// Checks the report of a run in which the shim injected an error.
void check_report(ModeRun& r, const bbs::test::RunResult& res,
                  const std::vector<LogEntry>& log,
                  std::vector<LogEntry>::const_iterator fired, const std::string& op,
                  const std::string& err, const std::string& tag);
// The process killed before every `step`-th of its `ops` operations.
void kill_rounds(ModeRun& r, unsigned ops, unsigned step);
// As the BBS takes in a message into the store in `folder`.
void bbs_take_in(const std::string& folder, const std::string& bid = {});
// The disturbed run again, with the BBS taking in a message before the rerun.
void bbs_before_rerun(ModeRun& r, const std::vector<std::string>& fault,
                      const std::string& tag);
// The BBS taking in a message before every `step`-th of `ops` operations.
void bbs_during_rounds(ModeRun& r, unsigned ops, unsigned step);
void print_bbs(const char* what, const BbsTally& t);
// The process killed before every `step`-th of its `ops` operations, the
// store moved to another folder of its file system, and the rerun there.
void moved_rounds(ModeRun& r, unsigned ops, unsigned step);
// A damaged switch marker is refused by every mode of mbsweep.
bool damaged_marker_refused(Harness& h);

}  // namespace bbs::faults
