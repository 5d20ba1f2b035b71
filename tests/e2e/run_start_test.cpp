// What mbsweep makes sure of at the start of a run, on the five-message
// sample store of tools/mksample: that the files CFG.BBS names belong
// together (an mb file of a mistyped value 4, a missing White Pages file,
// a keep_months that is no number), that the clock can be right, that the
// store is locked on a file system without flock too, that a commit takes
// only its own work files, and that a killed run's probe does not stay.
// Each case gives the event, the exit code and message, the files byte for
// byte afterwards, and what mbcheck says; each kind has controls that must
// still succeed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "testutil.h"

namespace bbs::test {
namespace {

namespace fs = std::filesystem;
using Folder = std::map<std::string, Bytes>;

const std::string kNow = "BBS_TEST_NOW=251201120000";

Folder folder(const ScratchDir& d) {
  Folder f;
  for (const auto& e : fs::directory_iterator(d.path()))
    f[e.path().filename().string()] =
        e.is_regular_file() ? read_file(e.path().string()) : Bytes("(not a file)");
  return f;
}

// The sample store under a CFG.BBS of the usual names, values overridden.
void sample(const ScratchDir& d, const std::map<int, std::string>& values = {}) {
  ASSERT_EQ(run_program({bin("mksample"), d.path()}, d.path()).exit_code, 0);
  d.write("cfg.bbs", cfg_text(values));
}

RunResult sweep(const ScratchDir& d, const std::string& mode,
                const std::vector<std::string>& env = {kNow}) {
  return run_program({bin("mbsweep"), mode}, d.path(), "", env);
}

RunResult check(const ScratchDir& d, const std::vector<std::string>& env = {kNow}) {
  return run_program({bin("mbcheck")}, d.path(), "", env);
}

// The sample's live texts (records 1, 3 and 5; 2 and 4 are marked K) start
// at bytes 0, 199 and 298 of its 317-byte mb file.
TEST(RunStart, FilesThatDoNotBelongTogetherAreRefused) {
  struct Case {
    const char* name = "";
    const char* mode = "";
    std::map<int, std::string> values = {};
    std::function<void(const ScratchDir&)> change = {};
    std::string err = {};      // exactly; empty for a control, which must succeed
    std::string finding = {};  // mbcheck's line, for a refusal
  };
  const std::string mb_missing =
      "mb file (CFG.BBS value 4) does not exist, but record 1 of the dir file is a "
      "message with its text there; check value 4";
  const auto cut_mb = [](size_t n) {
    return [n](const ScratchDir& d) { d.write("mb.dat", d.read("mb.dat").substr(0, n)); };
  };
  const std::vector<Case> cases = {
      {.name = "value 4 mistyped, mode 1",
       .mode = "1",
       .values = {{4, "mb2.dat"}},
       .err = "\a" + mb_missing + "\n",
       .finding = "cfg.bbs:5: value 4 (mb_path): " + mb_missing +
                  "; mbsweep 1 and 2 refuse to run (exit 1)"},
      {.name = "value 4 mistyped, mode 2",
       .mode = "2",
       .values = {{4, "mb2.dat"}},
       .err = "\a" + mb_missing + "\n"},
      {.name = "mb cut short: the first live text beyond its end (a K one skipped)",
       .mode = "1",
       .change = cut_mb(150),
       .err = "\amb file (CFG.BBS value 4) holds 150 bytes, but the text of record 3 of "
              "the dir file starts at byte 199; check value 4\n",
       .finding = "cfg.bbs:5: value 4 (mb_path): mb file (CFG.BBS value 4) holds 150 "
                  "bytes, but the text of record 3 of the dir file starts at byte 199; "
                  "check value 4; mbsweep 1 and 2 refuse to run (exit 1)"},
      {.name = "mb empty, mode 2",
       .mode = "2",
       .change = cut_mb(0),
       .err =
           "\amb file (CFG.BBS value 4) holds 0 bytes, but the text of record 1 of the "
           "dir file starts at byte 0; check value 4\n"},
      {.name = "value 5 mistyped, mode 2",
       .mode = "2",
       .values = {{5, "wp2.dat"}},
       .err = "\aWP file (CFG.BBS value 5) does not exist, but the dir file holds 5 "
              "records; check value 5, or create an empty file there if the store has no "
              "White Pages yet\n",
       .finding =
           "cfg.bbs:6: value 5 (wp_path): WP file (CFG.BBS value 5) does not exist, "
           "but the dir file holds 5 records; check value 5, or create an empty "
           "file there if the store has no White Pages yet; mbsweep 2 refuses to "
           "run (exit 1)"},
      {.name = "keep_months a letter",
       .mode = "2",
       .values = {{19, "x"}},
       .err =
           "\akeep_months (CFG.BBS value 19) holds no number, which would keep no dir2 "
           "record; write the months to keep\n",
       .finding = "cfg.bbs:20: value 19 (keep_months): keep_months (CFG.BBS value 19) "
                  "holds no number, which would keep no dir2 record; write the months to "
                  "keep; mbsweep 2 refuses to run (exit 1)"},
      {.name = "keep_months empty",
       .mode = "2",
       .values = {{19, ""}},
       .err =
           "\akeep_months (CFG.BBS value 19) holds no number, which would keep no dir2 "
           "record; write the months to keep\n"},
      // Controls.
      {.name = "mode 1 ignores values 5 and 19",
       .mode = "1",
       .values = {{5, "wp2.dat"}, {19, "x"}}},
      {.name = "keep_months with a leading blank", .mode = "2", .values = {{19, " 7"}}},
      {.name = "keep_months with trailing letters", .mode = "2", .values = {{19, "12x"}}},
      {.name = "a mistyped mb with no live message left: created as today",
       .mode = "1",
       .values = {{4, "mb2.dat"}},
       .change = [](const ScratchDir& d) { d.write("dir.dat", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    sample(d, c.values);
    if (c.change) c.change(d);
    const Folder before = folder(d);
    const RunResult r = sweep(d, c.mode);
    if (c.err.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.out.ends_with("End.\n"));
    EXPECT_EQ(folder(d), before);  // nothing changed, nothing created
    if (!c.finding.empty()) {
      const RunResult m = check(d);
      EXPECT_EQ(m.exit_code, 1);
      EXPECT_NE(m.out.find(c.finding + "\n"), std::string::npos) << m.out;
    }
  }
}

// The number conversion of today: blanks, a sign and trailing characters
// around the digits, as mode 2's cut-off shows it (now 2025-12-01 12:00).
TEST(RunStart, KeepMonthsReadsAsToday) {
  struct Case {
    const char* value;
    const char* cutoff;  // in mbcheck's summary
  } cases[] = {{.value = " 7", .cutoff = "cut-off 2025-05-01T12:00:00"},
               {.value = "12x", .cutoff = "cut-off 2024-12-01T12:00:00"},
               {.value = "+3", .cutoff = "cut-off 2025-09-01T12:00:00"}};
  for (const auto& [value, cutoff] : cases) {
    ScratchDir d;
    sample(d, {{19, value}});
    const RunResult m = check(d);
    EXPECT_NE(m.out.find(cutoff), std::string::npos) << value << "\n" << m.out;
    EXPECT_EQ(m.out.find("would-refuse"), std::string::npos) << value;
  }
}

// Seconds since 1970 of a UTC time given as yyyymmddhhmmss.
int64_t utc(const std::string& t) {
  std::tm tm{};
  tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(t.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(t.substr(6, 2));
  tm.tm_hour = std::stoi(t.substr(8, 2));
  tm.tm_min = std::stoi(t.substr(10, 2));
  tm.tm_sec = std::stoi(t.substr(12, 2));
  return static_cast<int64_t>(::timegm(&tm));
}

// The sample's newest message is of 2025-11-05 12:30:00; its dir file is
// taken as last written at 11:00 that day.
TEST(RunStart, AClockThatCannotBeRightStopsModesKAnd2) {
  struct Case {
    const char* name;
    const char* clock;  // the system clock, UTC
    std::vector<const char*> modes;
    std::string err;  // empty: each mode runs
  };
  const std::vector<Case> cases = {
      {.name = "a board that boots at 1970",
       .clock = "19700101000500",
       .modes = {"K", "2"},
       .err = "\aclock not right: it says 1970-01-01T00:05:00, before 2000; check the "
              "system clock (the dir file was last written 2025-11-05T11:00:00)\n"},
      {.name = "a board that boots at 2000-01-01",
       .clock = "20000101000100",
       .modes = {"K", "2"},
       .err =
           "\aclock not right: it says 2000-01-01T00:01:00, more than a day before the "
           "dir file was last written, 2025-11-05T11:00:00; check the system clock\n"},
      {.name = "set back by two days",
       .clock = "20251103105959",
       .modes = {"K"},
       .err =
           "\aclock not right: it says 2025-11-03T10:59:59, more than a day before the "
           "dir file was last written, 2025-11-05T11:00:00; check the system clock\n"},
      // Controls.
      {.name = "an hour behind the newest message",
       .clock = "20251105113000",
       .modes = {"K", "2"},
       .err = ""},
      {.name = "23 hours behind the dir file",
       .clock = "20251104120000",
       .modes = {"K"},
       .err = ""},
      {.name = "1970 does not stop modes 0 and 1",
       .clock = "19700101000500",
       .modes = {"0", "1"},
       .err = ""},
  };
  for (const Case& c : cases)
    for (const char* mode : c.modes) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + mode);
      ScratchDir d;
      sample(d);
      const int64_t written = utc("20251105110000");
      const struct timespec times[2] = {{written, 0}, {written, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, d.file("dir.dat").c_str(), times, 0), 0);
      const std::vector<std::string> env = {"TZ=UTC",
                                            std::string("BBS_TEST_CLOCK=") + c.clock};
      const Folder before = folder(d);
      const RunResult r = sweep(d, mode, env);
      if (c.err.empty()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(folder(d), before);
      const RunResult m = check(d, env);
      std::string finding = c.err.substr(1, c.err.size() - 2);
      EXPECT_NE(m.out.find("dir.dat: " + finding +
                           "; mbsweep K and 2 refuse to run (exit 1)\n"),
                std::string::npos)
          << m.out;
    }
}

// The environment that preloads the fault shim with these settings.
std::vector<std::string> with_shim(std::vector<std::string> env) {
  env.push_back(std::string("LD_PRELOAD=") + BBS_FAULT_SHIM);
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  env.push_back(kNow);
  return env;
}

std::string line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string host_name() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// Field 22 of /proc/PID/stat.
std::string start_of(long pid) {
  const std::string stat = line_of("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n) in >> field;
  return field;
}

std::string lock_text(const std::string& program, long pid, const std::string& start,
                      const std::string& boot, const std::string& host) {
  return "store lock\nprogram " + program + "\npid " + std::to_string(pid) + "\nstart " +
         start + "\nboot " + boot + "\nhost " + host + "\nend\n";
}

// A process that has ended: its PID is free.
long gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Where flock fails (ENOLCK, through the shim), the lock is a lock file
// beside dir: a live one refuses, a stale one is taken over, one of
// another host never is, and a run that can make none refuses.
TEST(RunStart, TheLockFileWhereTheFileSystemTakesNoFlock) {
  // An emulator answers a program's look at its own /proc entry itself,
  // with a start time of its own making.
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the programs run under an emulator";
  const std::string boot = line_of("/proc/sys/kernel/random/boot_id");
  const long me = ::getpid();
  const std::string my_start = start_of(me);
  const long gone = gone_pid();
  const std::string host = host_name();
  struct Case {
    const char* name;
    std::string lock_file = {};  // the lock file before the run; empty: none
    bool folder = false;         // a folder of that name instead
    std::string guard = {};      // a takeover guard beside it
    bool no_flock = true;
    std::string err = {};  // empty: the run succeeds and leaves no lock file
  };
  const std::vector<Case> cases = {
      {.name = "no lock file"},
      {.name = "a stale lock: its process is gone",
       .lock_file = lock_text("mbsweep", gone, "1", boot, host)},
      {.name = "a stale lock: its PID now another process's",
       .lock_file = lock_text("mbsweep", me, my_start + "1", boot, host)},
      {.name = "a stale lock: made before the last boot",
       .lock_file = lock_text("mbsweep", me, my_start,
                              "00000000-0000-0000-0000-000000000000", host)},
      {.name = "a lock file cut short by a kill", .lock_file = "store lock\nprogram mbs"},
      {.name = "a stale lock whose takeover was killed",
       .lock_file = lock_text("mbsweep", gone, "1", boot, host),
       .guard = lock_text("mbsweep", gone, "1", boot, host)},
      {.name = "a live lock",
       .lock_file = lock_text("mbsweep", me, my_start, boot, host),
       .err = "\astore in use: dir.dat is locked by mbsweep (pid " + std::to_string(me) +
              ")\n"},
      {.name = "another host's lock, whatever its PID",
       .lock_file = lock_text("mbsweep", gone, "1", boot, "bbs2.example"),
       .err = "\astore in use: dir.dat is locked by mbsweep (pid " +
              std::to_string(gone) + ") on host bbs2.example\n"},
      {.name = "a live lock where flock works too",
       .lock_file = lock_text("mblift", me, my_start, boot, host),
       .no_flock = false,
       .err = "\astore in use: dir.dat is locked by mblift (pid " + std::to_string(me) +
              ")\n"},
      {.name = "no lock to be had",
       .folder = true,
       .err = "\astore not locked: dir.dat: the file system takes no lock (" +
              reason(ENOLCK) + "), and the lock file dir.dat.lock cannot be made (" +
              reason(EISDIR) + "); nothing changed\n"},
  };
  ScratchDir ref;
  sample(ref);
  ASSERT_EQ(sweep(ref, "1").exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    sample(d);
    if (!c.lock_file.empty()) d.write("dir.dat.lock", c.lock_file);
    if (!c.guard.empty()) d.write("dir.dat.lock.takeover", c.guard);
    if (c.folder) fs::create_directory(d.file("dir.dat.lock"));
    const Folder before = folder(d);
    const std::vector<std::string> env =
        c.no_flock ? with_shim({"BBS_FAULT_NOFLOCK=1"}) : with_shim({});
    const RunResult r = sweep(d, "1", env);
    if (c.err.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      Folder want = folder(ref);
      EXPECT_EQ(folder(d), want);  // the lock file gone, no stale copy left
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folder(d), before);
    // mbcheck honours a live lock (a store in use: exit 3) and never makes
    // one.
    const RunResult m = check(d, env);
    if (c.err.find("in use") != std::string::npos) {
      EXPECT_EQ(m.exit_code, 3);
      EXPECT_EQ(m.err, c.err);
    }
    EXPECT_EQ(folder(d), before);
  }
  // mbcheck without flock on a store with no lock file: it checks, and
  // leaves no lock file.
  ScratchDir d;
  sample(d);
  const Folder before = folder(d);
  const RunResult m = check(d, with_shim({"BBS_FAULT_NOFLOCK=1"}));
  EXPECT_NE(m.out.find("summary:"), std::string::npos) << m.err;
  EXPECT_EQ(folder(d), before);
}

// Runs that start at once on a store with a stale lock file: one takes it
// over and works (held at its first write to dir for a while), every other
// one finds the new lock and refuses.
TEST(RunStart, OfRunsClearingOneStaleLockOneWins) {
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the programs run under an emulator";
  ScratchDir d;
  sample(d);
  d.write("dir.dat.lock",
          lock_text("mbsweep", gone_pid(), "1",
                    line_of("/proc/sys/kernel/random/boot_id"), host_name()));
  const std::vector<std::string> env =
      with_shim({"BBS_FAULT_NOFLOCK=1", "BBS_FAULT_OP=write", "BBS_FAULT_NAME=dir.dat",
                 "BBS_FAULT_AT=1", "BBS_FAULT_ERR=RUN", "BBS_FAULT_CMD=sleep 3"});
  constexpr int kRuns = 6;
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] { results[i] = sweep(d, "0", env); });
  for (std::thread& t : runs) t.join();
  int won = 0;
  for (const RunResult& r : results) {
    if (r.exit_code == 0) {
      ++won;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("\astore in use: dir.dat is locked by mbsweep (pid "))
        << r.err;
  }
  EXPECT_EQ(won, 1);
  for (const auto& [name, bytes] : folder(d))
    EXPECT_EQ(name.find(".lock"), std::string::npos) << name;
}

// Two runs beside each other where no lock holds share temp.tmp: one that
// finds at its commit that its work file is now another's (here a White
// Pages file, as mode W would leave it) stops, changes nothing and leaves
// that file to its run; a rerun gives the result of one undisturbed run.
TEST(RunStart, ACommitTakesOnlyItsOwnWorkFiles) {
  ScratchDir ref;
  sample(ref);
  ASSERT_EQ(sweep(ref, "1").exit_code, 0);
  for (const char* work : {"temp.tmp", "temp.tmp.mbdir"}) {
    SCOPED_TRACE(work);
    ScratchDir d;
    sample(d);
    const Bytes mb = d.read("mb.dat");
    const RunResult r = sweep(
        d, "1",
        with_shim({"BBS_FAULT_OP=rename", "BBS_FAULT_NAME=temp.tmp.probe",
                   "BBS_FAULT_AT=1", "BBS_FAULT_ERR=RUN",
                   std::string("BBS_FAULT_CMD=cp wp.dat other && mv other ") + work}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string("\astore changed while mbsweep ran: ") + work +
                         "; run again\n");
    EXPECT_EQ(d.read("mb.dat"), mb);
    EXPECT_EQ(d.read(work), d.read("wp.dat"));
    EXPECT_FALSE(d.exists("dir.dat.switch"));
    ASSERT_EQ(sweep(d, "1").exit_code, 0);
    for (const char* f : {"dir.dat", "mb.dat", "wp.dat", "dir2.dat"})
      EXPECT_EQ(d.read(f), ref.read(f)) << f;
  }
}

// A run killed at a probe leaves the probe under its one name (never a
// name with the suffix repeated); the next run of any mode removes it.
TEST(RunStart, AKilledRunsProbeIsRemovedByTheNextRun) {
  {
    // Where the target's folder is the work folder, the probe is renamed
    // onto itself: no second name ever appears.
    ScratchDir d;
    sample(d);
    const std::string log = d.file("ops.log");
    ASSERT_EQ(sweep(d, "1", with_shim({"BBS_FAULT_LOG=" + log})).exit_code, 0);
    const Bytes ops = read_file(log);
    EXPECT_NE(ops.find("rename temp.tmp.probe ./temp.tmp.probe\n"), std::string::npos)
        << ops;
    EXPECT_EQ(ops.find(".probe.probe"), std::string::npos) << ops;
  }
  for (const char* at : {"1", "2"})
    for (const char* next : {"0", "1"}) {
      SCOPED_TRACE(std::string("probe ") + at + ", then mode " + next);
      ScratchDir d;
      sample(d);
      const RunResult r =
          sweep(d, "1",
                with_shim({"BBS_FAULT_OP=rename", "BBS_FAULT_NAME=temp.tmp.probe",
                           std::string("BBS_FAULT_AT=") + at, "BBS_FAULT_ERR=KILL"}));
      EXPECT_NE(r.exit_code, 0);
      for (const auto& [name, bytes] : folder(d))
        if (name.find(".probe") != std::string::npos) {
          EXPECT_EQ(name, "temp.tmp.probe");
        }
      ASSERT_EQ(sweep(d, next).exit_code, 0);
      EXPECT_FALSE(d.exists("temp.tmp.probe"));
    }
}

}  // namespace
}  // namespace bbs::test
