// End-to-end tests of the switch by which modes 1 and 2 put their new files
// in place, beside a BBS that keeps taking in messages: a run stopped after
// its commit (the fault shim kills it before a given rename) is finished,
// discarded, carried over or refused by the next run according to what
// changed meanwhile, and mbcheck tells which; a change made while a run
// waits at its commit point stops the run; and a rename that could not be
// made stops a run before its commit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "switch_fixture.h"
#include "testutil.h"

namespace bbs::test {
namespace {

// The rename report, then one line that names the file and the reason.
::testing::AssertionResult rename_report(const std::string& err,
                                         const std::string& kind) {
  const std::string report =
      "\aFile I/O error:  mode: rename " + kind + "\nAbort end. \nmbsweep: ";
  if (err.compare(0, report.size(), report) == 0 && err.back() == '\n' &&
      err.find('\n', report.size()) == err.size() - 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << err;
}

const std::string kNow = "BBS_TEST_NOW=251201120000";
const std::string kBanner =
    banner("TARVEN maintenance program",
           "Keeps the message directory, message base and White Pages tidy.");

// Five messages: live, killed, removed earlier, live, live; their texts in
// the mb file in reverse order with dead bytes between them, so that a
// compaction moves every text. Two White Pages entries, an old and a
// recent dir2 record.
void seed(const ScratchDir& d) {
  const char* texts[] = {"first text\r\n", "killed\r\n", "gone\r\n", "fourth\r\n",
                         "fifth, the last\r\n"};
  Bytes mb;
  uint32_t offsets[5];
  for (int i = 4; i >= 0; --i) {
    mb += "dead\x1A";
    offsets[i] = static_cast<uint32_t>(mb.size());
    mb += std::string(texts[i]) + "\x1A";
  }
  std::vector<DirRecord> dir;
  for (int i = 0; i < 5; ++i) {
    DirRecord r =
        make_dir(static_cast<uint16_t>(i + 1), offsets[i],
                 static_cast<uint16_t>(std::strlen(texts[i])), i == 1 ? 'K' : ' ');
    if (i == 2) r.set_number(0);
    const std::string bid = "BID" + std::to_string(i + 1);
    std::memcpy(r.chars(dir_off::bid), bid.data(), bid.size());
    r.set_date(dir_off::r_date, {25, 11, 1});
    dir.push_back(r);
  }
  DirRecord old2 = make_dir(0), recent2 = make_dir(0);
  old2.set_date(dir_off::r_date, {24, 1, 1});
  recent2.set_date(dir_off::r_date, {25, 11, 20});
  WpRecord a, b;
  std::memcpy(a.chars(wp_off::call), "QA1ABC", 6);
  std::memcpy(b.chars(wp_off::call), "QB2XYZ", 6);
  a.set_u16(wp_off::msg_ptr_1, 5);
  b.set_u16(wp_off::msg_ptr_1, 1);
  d.write("cfg.bbs", cfg_text());
  d.write("gm.txt", "");
  d.write("dir.dat", records(dir));
  d.write("mb.dat", mb);
  d.write("dir2.dat", records({old2, recent2}));
  d.write("wp.dat", records({a, b}));
}

// Every live message by its BID, with the text where its record points;
// a BID that is live twice reads "twice".
std::map<std::string, Bytes> readable(const std::string& folder) {
  std::map<std::string, Bytes> out;
  const Bytes dir = read_file(folder + "/dir.dat"), mb = read_file(folder + "/mb.dat");
  for (size_t i = 1; i * DirRecord::kSize <= dir.size(); ++i) {
    const DirRecord r = dir_at(dir, i);
    if (r.number() == 0) continue;
    const std::string bid(r.chars(dir_off::bid), strnlen(r.chars(dir_off::bid), 12));
    Bytes text = "(outside mb)";
    if (r.text_offset() < mb.size()) {
      const size_t end = mb.find('\x1A', r.text_offset());
      text = mb.substr(r.text_offset(),
                       (end == Bytes::npos ? mb.size() : end) - r.text_offset());
    }
    out[bid] = out.count(bid) ? "twice" : text;
  }
  return out;
}
std::map<std::string, Bytes> readable(const ScratchDir& d) { return readable(d.path()); }

const Bytes kBbsText = "taken in by the BBS\r\n";

// As the BBS takes in a message: its text at the end of the mb file, then
// its record, pointing there, at the end of the dir file.
void take_in(const ScratchDir& d) {
  const Bytes mb = d.read("mb.dat");
  const size_t count = d.read("dir.dat").size() / DirRecord::kSize;
  DirRecord r =
      make_dir(static_cast<uint16_t>(count + 1), static_cast<uint32_t>(mb.size()),
               static_cast<uint16_t>(kBbsText.size()));
  std::memcpy(r.chars(dir_off::bid), "BBS1", 4);
  std::ofstream(d.file("mb.dat"), std::ios::binary | std::ios::app) << kBbsText << '\x1A';
  std::ofstream(d.file("dir.dat"), std::ios::binary | std::ios::app) << to_bytes(r);
}

// The environment that preloads the fault shim: `fault` holds its settings.
std::vector<std::string> with_shim(std::vector<std::string> fault) {
  fault.push_back(std::string("LD_PRELOAD=") + BBS_FAULT_SHIM);
  // A shim without the sanitizers goes ahead of their runtime.
  fault.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  fault.push_back("BBS_FAULT_NOSYNC=1");
  fault.push_back(kNow);
  return fault;
}

// A mode 1 run killed as it puts the new dir.dat in place: its switch
// then waits in the store.
std::vector<std::string> killed_at_dir_rename() {
  return with_shim({"BBS_FAULT_OP=rename", "BBS_FAULT_NAME=dir.dat", "BBS_FAULT_AT=1",
                    "BBS_FAULT_ERR=KILL"});
}

RunResult sweep(const ScratchDir& d, const std::string& mode,
                const std::vector<std::string>& env = {kNow}) {
  return run_program({bin("mbsweep"), mode}, d.path(), "", env);
}

// The line of a run that finishes the switch waiting in `folder`, naming
// the run that committed it as its marker does.
std::string finished_line(const std::string& folder) {
  const std::optional<SwitchMarker> m =
      parse_marker(read_file(folder + "/" + std::string(kMarker)));
  if (!m) return "(no marker in " + folder + ")\n";
  return "mbsweep: a stopped run's switch is finished; it was committed by " +
         m->origin.program + " PID " + std::to_string(m->origin.pid) + " at " +
         m->origin.at + "\n";
}

// The summary lines of mode 0 and 1 on the store of seed(): after the run
// finished a stopped mode 1's switch, which had unlinked the killed record
// and dropped its text, and on the store as seeded.
const std::string kMode0Finished = "mbsweep: mode 0: 0 killed records unlinked\n";
const std::string kMode1Finished =
    "mbsweep: mode 1: 0 killed records unlinked, 3 texts kept, 0 bytes reclaimed\n";
const std::string kMode1Seeded =
    "mbsweep: mode 1: 1 killed record unlinked, 3 texts kept, 41 bytes reclaimed\n";

// The files of the folder (not its subfolders), by name.
std::map<std::string, Bytes> files_of(const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().filename()] = read_file(e.path().string());
  return out;
}
std::map<std::string, Bytes> files_of(const ScratchDir& d) { return files_of(d.path()); }

// Work files or a marker that a finished or refused run must not leave.
std::vector<std::string> leftovers(const ScratchDir& d) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files_of(d))
    if (name.rfind("temp.tmp", 0) == 0 || name.rfind(kMarker, 0) == 0)
      out.push_back(name);
  return out;
}

// The messages that an undisturbed run of `mode` leaves readable.
std::map<std::string, Bytes> reference_messages(const std::string& mode) {
  ScratchDir d;
  seed(d);
  EXPECT_EQ(sweep(d, mode).exit_code, 0);
  return readable(d);
}

// Writes `status` into record n of dir.dat in place.
void mark_in_place(const ScratchDir& d, size_t n, char status) {
  std::fstream f(d.file("dir.dat"), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>((n - 1) * DirRecord::kSize + dir_off::status));
  f.put(status);
}

// Replaces a file by another one with the same content.
void replace_by_copy(const ScratchDir& d, const std::string& name) {
  d.write(name + ".copy", d.read(name));
  std::filesystem::rename(d.file(name + ".copy"), d.file(name));
}

TEST(Switch, AStoppedSwitchIsFinishedDiscardedCarriedOverOrRefused) {
  struct Case {
    const char* what;
    const char* mode;
    const char* stop_before;  // the k-th rename to this name
    unsigned nth;
    std::function<void(const ScratchDir&)> change;
    bool bbs_message;   // the change takes in a message
    const char* rerun;  // the mode of the next run
    // Its standard error: the refusal, or what it did with the stopped
    // switch (the line goes on with who committed it) and the lines after.
    std::string err;
    const char* code;   // mbcheck's finding on the stopped switch
    const char* check;  // and a part of its text
  } cases[] = {
      {.what = "message-base switch committed, nothing changed",
       .mode = "1",
       .stop_before = "mb.dat",
       .nth = 1,
       .change = nullptr,
       .bbs_message = false,
       .rerun = "0",
       .err = "finished\nmbsweep: mode 0: 0 killed records unlinked\n",
       .code = "pending-switch",
       .check = "the next mbsweep run finishes it"},
      {.what = "message-base switch committed, the BBS took in a message",
       .mode = "1",
       .stop_before = "mb.dat",
       .nth = 1,
       .change = take_in,
       .bbs_message = true,
       .rerun = "1",
       .err =
           "discarded, as mb.dat grew from 81 bytes to 103 bytes before any file of it was put "
           "in place; the old files are kept\n"
           // The texts of the killed and removed messages and the dead bytes.
           "mbsweep: mode 1: 0 killed records unlinked, 4 texts kept, 41 bytes reclaimed\n",
       .code = "stale-switch",
       .check = "the next mbsweep run discards it"},
      {.what = "new mb in place, the BBS took in a message",
       .mode = "1",
       .stop_before = "dir.dat",
       .nth = 1,
       .change = take_in,
       .bbs_message = true,
       .rerun = "K",
       .err =
           "finished\nmbsweep: 1 record appended to dir.dat meanwhile carried over into the new "
           "dir.dat\nmbsweep: mode K: 0 of 4 messages marked K\n",
       .code = "pending-switch",
       .check = "1 record was appended to dir.dat since"},
      // The marker names every file: a temp file moved elsewhere since
      // (CFG.BBS line 12) changes nothing for the switch.
      {.what = "new mb in place, the temp file moved elsewhere since",
       .mode = "1",
       .stop_before = "dir.dat",
       .nth = 1,
       .change =
           [](const ScratchDir& d) {
             std::filesystem::create_directory(d.file("elsewhere"));
             d.write("cfg.bbs", cfg_text({{12, "elsewhere/temp.tmp"}}));
           },
       .bbs_message = false,
       .rerun = "1",
       .err =
           "finished\nmbsweep: mode 1: 0 killed records unlinked, 3 texts kept, 0 bytes "
           "reclaimed\n",
       .code = "pending-switch",
       .check = "the next mbsweep run finishes it"},
      {.what = "new mb in place, a dir record rewritten",
       .mode = "1",
       .stop_before = "dir.dat",
       .nth = 1,
       .change = [](const ScratchDir& d) { mark_in_place(d, 1, 'K'); },
       .bbs_message = false,
       .rerun = "1",
       .err =
           "\aswitch cannot be finished: mb.dat is the new file already, and records 1 to 5 of "
           "dir.dat were changed since the commit; nothing changed, see mbcheck\n",
       .code = "stuck-switch",
       .check = "mv temp.tmp.mbdir dir.dat"},
      {.what = "directory switch, new WP and dir2 in place, the BBS took in a message",
       .mode = "2",
       .stop_before = "dir.dat",
       .nth = 2,
       .change = take_in,
       .bbs_message = true,
       .rerun = "2",
       .err =
           "finished\nmbsweep: 1 record appended to dir.dat meanwhile carried over into the new "
           "dir.dat\nmbsweep: mode 2: 0 killed records unlinked, 4 texts kept, 0 bytes "
           "reclaimed, 0 records archived, 0 dropped from dir2, messages numbered 1 to 4\n",
       .code = "pending-switch",
       .check = "carries them over"},
      {.what = "directory switch, new WP in place, dir2 replaced by another file",
       .mode = "2",
       .stop_before = "dir2.dat",
       .nth = 1,
       .change = [](const ScratchDir& d) { replace_by_copy(d, "dir2.dat"); },
       .bbs_message = false,
       .rerun = "0",
       .err =
           "\aswitch cannot be finished: wp.dat is the new file already, and dir2.dat was replaced "
           "by another file; nothing changed, see mbcheck\n",
       .code = "stuck-switch",
       .check = "(mv temp.tmp.dir2 dir2.dat; mv temp.tmp.dir dir.dat)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    seed(d);
    RunResult stopped = sweep(
        d, c.mode,
        with_shim({"BBS_FAULT_OP=rename", std::string("BBS_FAULT_NAME=") + c.stop_before,
                   "BBS_FAULT_AT=" + std::to_string(c.nth), "BBS_FAULT_ERR=KILL"}));
    ASSERT_EQ(stopped.exit_code, 128 + SIGKILL) << stopped.err;
    ASSERT_TRUE(d.exists(kMarker));
    // The marker names the run that committed it, and when.
    const std::optional<SwitchMarker> marker = parse_marker(d.read(kMarker));
    ASSERT_TRUE(marker);
    const SwitchOrigin& origin = marker->origin;
    EXPECT_EQ(origin.program, "mbsweep");
    EXPECT_GT(origin.pid, 0);
    EXPECT_EQ(origin.at.size(), 25u) << origin.at;  // 2027-01-02T03:40:22+01:00
    EXPECT_EQ(origin.at.substr(10, 1) + origin.at.substr(22, 1), "T:") << origin.at;
    if (c.change) c.change(d);

    RunResult check = run_program({bin("mbcheck"), "--json"}, d.path(), "", {kNow});
    EXPECT_EQ(check.exit_code, 1);  // a switch not yet finished is a problem
    EXPECT_NE(check.out.find(std::string("\"code\": \"") + c.code + "\""),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(c.check), std::string::npos) << check.out;

    const auto before = files_of(d);
    RunResult r = sweep(d, c.rerun);
    if (c.err.starts_with("\a")) {
      // Refused: exit code 1, and not a byte changed.
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, kBanner + "Reading file.\n");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(files_of(d), before);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("End.\n"));
    const size_t line_end = c.err.find('\n');
    EXPECT_EQ(r.err, "mbsweep: a stopped run's switch is " + c.err.substr(0, line_end) +
                         "; it was committed by mbsweep PID " +
                         std::to_string(origin.pid) + " at " + origin.at +
                         c.err.substr(line_end));
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
    std::map<std::string, Bytes> want = reference_messages(c.mode);
    if (c.bbs_message) want["BBS1"] = kBbsText;
    EXPECT_EQ(readable(d), want);
  }
}

// Stops mode 1 of the store in `folder` before its k-th rename to `name`.
void stop_mode1(const std::string& folder, const char* name) {
  RunResult r =
      run_program({bin("mbsweep"), "1"}, folder, "",
                  with_shim({"BBS_FAULT_OP=rename", std::string("BBS_FAULT_NAME=") + name,
                             "BBS_FAULT_AT=1", "BBS_FAULT_ERR=KILL"}));
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  ASSERT_TRUE(std::filesystem::exists(folder + "/" + kMarker));
}

// A switch belongs to the store whose folders its marker names: a store
// moved within its file system, or reached by another path, finishes it
// there; a copy (cp -a) neither finishes nor discards it, and touches
// nothing of the original, and mbcheck in the copy tells which file holds
// what. The control: a moved store without a waiting switch sweeps as any.
TEST(Switch, AStoppedSwitchIsJudgedWhereItsMarkerLies) {
  struct Case {
    const char* what;
    bool stopped;       // mode 1 killed before dir's exchange
    const char* rerun;  // where the rerun runs: "moved", "copy", "store" by a link
    std::string err;    // of the rerun, mode 1 ("copy": mode 0)
    const char* check;  // mbcheck's words there
  } cases[] = {
      {.what = "moved within its file system",
       .stopped = true,
       .rerun = "moved",
       .err = "",
       .check = "the next mbsweep run finishes it"},
      {.what = "reached by another path",
       .stopped = true,
       .rerun = "alias",
       .err = "",
       .check = "the next mbsweep run finishes it"},
      {.what = "a cp -a copy",
       .stopped = true,
       .rerun = "copy",
       .err =
           "\aswitch cannot be finished: the switch marker dir.dat.switch was written in "
           "another folder (a copy of a store, a restored backup, or a store moved to "
           "another file system), and its switch is not finished or discarded here; "
           "nothing changed, see mbcheck\n",
       .check = "temp.tmp.mbdir holds the new dir.dat"},
      {.what = "moved, nothing waiting",
       .stopped = false,
       .rerun = "moved",
       .err = "",
       .check = "summary:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir seeded, root;
    seed(seeded);
    const std::string store = root.file("store");
    std::filesystem::create_directory(store);
    for (const auto& [name, bytes] : files_of(seeded))
      write_file(store + "/" + name, bytes);
    if (c.stopped) stop_mode1(store, "dir.dat");
    const std::string finished = c.stopped ? finished_line(store) : "";
    const std::string rerun = root.file(c.rerun);
    const std::string copy = c.rerun;
    if (copy == "moved") std::filesystem::rename(store, rerun);
    if (copy == "alias") std::filesystem::create_directory_symlink(store, rerun);
    if (copy == "copy") {
      ASSERT_EQ(run_program({"/bin/cp", "-a", store, rerun}, "/").exit_code, 0);
    }
    const auto original = files_of(copy == "moved" ? rerun : store);

    RunResult check = run_program({bin("mbcheck")}, rerun, "", {kNow});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_NE(check.out.find(c.check), std::string::npos) << check.out;
    RunResult r =
        run_program({bin("mbsweep"), copy == "copy" ? "0" : "1"}, rerun, "", {kNow});
    // A run that goes on ends with its summary.
    EXPECT_EQ(r.err, !c.err.empty() ? c.err
                     : c.stopped    ? finished + kMode1Finished
                                    : kMode1Seeded);
    if (copy == "copy") {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(files_of(rerun), original);  // the copy as it was
      EXPECT_EQ(files_of(store), original);  // and the original too
      // The original's own rerun finishes its switch.
      r = run_program({bin("mbsweep"), "1"}, store, "", {kNow});
      EXPECT_EQ(r.err, finished + kMode1Finished);
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string swept = copy == "moved" ? rerun : store;
    EXPECT_EQ(readable(swept), reference_messages("1"));
    for (const auto& [name, bytes] : files_of(swept))
      EXPECT_FALSE(name.starts_with("temp.tmp") || name.starts_with(kMarker)) << name;
  }
}

// A switch committed by a run that reached the store through a bind mount
// (in a user and mount namespace of its own) is the store's: the rerun that
// reaches the folder directly finishes it, and nothing is lost.
TEST(Switch, AStoreReachedThroughABindMountFinishesItsSwitchDirectly) {
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the program runs under an emulator";
  const std::string unshare = host_tool("unshare");
  if (unshare.empty()) GTEST_SKIP() << "no unshare program";
  ScratchDir d;
  seed(d);
  std::filesystem::create_directory(d.file("store"));
  std::filesystem::create_directory(d.file("mnt"));
  for (const auto& [name, bytes] : files_of(d)) {
    write_file(d.file("store/" + name), bytes);
    std::filesystem::remove(d.file(name));
  }
  RunResult can =
      run_program({unshare, "-rm", "sh", "-c", "mount --bind store mnt"}, d.path());
  if (can.exit_code != 0) GTEST_SKIP() << "no user and mount namespace here: " << can.err;
  RunResult stopped =
      run_program({unshare, "-rm", "sh", "-c",
                   "mount --bind store mnt && cd mnt && exec \"$0\" 1", bin("mbsweep")},
                  d.path(), "", killed_at_dir_rename());
  ASSERT_EQ(stopped.exit_code, 128 + SIGKILL) << stopped.err;
  ASSERT_TRUE(d.exists(std::string("store/") + kMarker));
  const std::string finished = finished_line(d.file("store"));
  RunResult r = run_program({bin("mbsweep"), "1"}, d.file("store"), "", {kNow});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, finished + kMode1Finished);
  EXPECT_EQ(readable(d.file("store")), reference_messages("1"));
  for (const auto& [name, bytes] : files_of(d.file("store")))
    EXPECT_FALSE(name.starts_with("temp.tmp") || name.starts_with(kMarker)) << name;
}

// A marker names nothing outside its store: an edited one that names a
// file of another folder, a file of the store that is not the one CFG.BBS
// names for it, or a work file that is no work name, one that others may
// write, and one of the earlier format are all refused with nothing
// renamed; mbcheck says why. The control: the marker as it was written.
TEST(Switch, AMarkerThatNamesAnythingOutsideItsStoreIsNotTrusted) {
  ScratchDir elsewhere;
  elsewhere.write("victim", "a file of another folder\n");
  const std::optional<FolderId> other = folder_id(elsewhere.path());
  ASSERT_TRUE(other);
  char other_line[64];
  std::snprintf(other_line, sizeof other_line, "folder %016llx %llu\n",
                static_cast<unsigned long long>(other->fsid),
                static_cast<unsigned long long>(other->ino));
  auto edit = [](const std::string& from, const std::string& to) {
    return [from, to](const ScratchDir& d) {
      Bytes m = d.read(kMarker);
      const size_t at = m.find(from);
      ASSERT_NE(at, Bytes::npos) << from << " in " << m;
      d.write(kMarker, m.replace(at, from.size(), to));
    };
  };
  const std::string not_trusted = "\aswitch cannot be finished: not trusted: ";
  const std::string tail = "; nothing changed, see mbcheck\n";
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    std::string err;
  } cases[] = {
      {.what = "the mb target in another folder",
       .change =
           [&](const ScratchDir& d) {
             edit("target 0 mb.dat", "target 1 victim")(d);
             Bytes m = d.read(kMarker);
             d.write(kMarker, m.insert(m.find("temp "), other_line));
           },
       .err =
           "\aswitch cannot be finished: the switch marker dir.dat.switch names a folder "
           "that holds none of this store's files now, and its switch is not finished "
           "or discarded here" +
           tail},
      {.what = "the mb target another file of the store",
       .change = edit("target 0 mb.dat", "target 0 cfg.bbs"),
       .err = not_trusted +
              "dir.dat.switch names cfg.bbs as the mb file, which CFG.BBS does not" +
              tail},
      {.what = "a work file that is no work name",
       .change = edit("work 0 temp.tmp.mbdir", "work 0 gm.txt"),
       .err = not_trusted +
              "dir.dat.switch names gm.txt as a work file, which is no work name of the "
              "temp file temp.tmp" +
              tail},
      {.what = "the temp file the gm file",
       .change =
           [&](const ScratchDir& d) {
             edit("temp 0 temp.tmp", "temp 0 gm.txt")(d);
             edit("work 0 temp.tmp\n", "work 0 gm.txt\n")(d);
           },
       .err = not_trusted +
              "dir.dat.switch names gm.txt as the temp file, which is another file of "
              "CFG.BBS" +
              tail},
      {.what = "a marker that others may write",
       .change = [](const ScratchDir& d) { ::chmod(d.file(kMarker).c_str(), 0666); },
       .err = not_trusted +
              "the switch marker dir.dat.switch may be written by others "
              "than its owner" +
              tail},
      {.what = "a marker of the earlier format",
       .change = edit("mbsweep switch 2\n", "mbsweep switch 1\n"),
       .err = "\aswitch cannot be finished: the switch marker dir.dat.switch is of an "
              "earlier format of mbsweep, which named files by the paths of the run that "
              "wrote it" +
              tail},
      {.what = "the marker as it was written", .change = nullptr, .err = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    seed(d);
    stop_mode1(d.path(), "mb.dat");
    const std::string finished = finished_line(d.path());
    if (c.change) c.change(d);
    const auto before = files_of(d);
    RunResult check = run_program({bin("mbcheck")}, d.path(), "", {kNow});
    RunResult r = sweep(d, "0");
    EXPECT_EQ(r.err, c.err.empty() ? finished + kMode0Finished : c.err);
    EXPECT_EQ(elsewhere.read("victim"), "a file of another folder\n");
    if (!c.err.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(files_of(d), before);
      EXPECT_EQ(check.exit_code, 1);
      EXPECT_NE(check.out.find("mbsweep refuses to run while it is there"),
                std::string::npos)
          << check.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
  }
}

// The way out that mbcheck gives for a refused switch: the new files put
// in place by hand, the marker removed. The change made to the old dir
// since the commit is what the operator then carries over by hand.
TEST(Switch, MbcheckGivesTheWayOutOfARefusedSwitch) {
  ScratchDir d;
  seed(d);
  ASSERT_EQ(sweep(d, "1", killed_at_dir_rename()).exit_code, 128 + SIGKILL);
  mark_in_place(d, 4, 'K');
  RunResult check = run_program({bin("mbcheck")}, d.path(), "", {kNow});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(
      check.out.find(
          "dir.dat.switch: an interrupted message-base (mode 1) switch of mbsweep "
          "(mb.dat new already, dir.dat waiting); records 1 to 5 of dir.dat were "
          "changed since the commit: mbsweep refuses to finish it (exit 1) until the "
          "store is put right by hand. The new files belong together: stop the BBS, "
          "put each waiting new file in place (mv temp.tmp.mbdir dir.dat), make by "
          "hand the changes made since to the old file, then remove dir.dat.switch\n"),
      std::string::npos)
      << check.out;
  std::filesystem::rename(d.file("temp.tmp.mbdir"), d.file("dir.dat"));
  std::filesystem::remove(d.file(kMarker));
  ASSERT_EQ(sweep(d, "1").exit_code, 0);
  EXPECT_EQ(readable(d), reference_messages("1"));
  EXPECT_EQ(run_program({bin("mbcheck")}, d.path(), "", {kNow}).exit_code, 0);
}

// Where no lease holds the BBS off (another user's store, a file system
// without leases), the BBS can append a message to the old dir in the
// moment of its exchange and another to the new one right after. Both are
// carried into the new dir in the order they were written, whether the old
// dir still has the work name or a run has put it back since; where that
// cannot be done the run refuses, and mbcheck's way out loses nothing.
TEST(Switch, MessagesAppendedToBothDirsAroundTheExchangeAreCarriedOverInOrder) {
  struct Case {
    const char* what;
    bool put_back;      // the old dir at its own name again, the new at the work name
    bool b_has_text;    // else the second record points past the end of mb
    const char* check;  // a part of mbcheck's text
  } cases[] = {
      {.what = "the old dir at the work name",
       .put_back = false,
       .b_has_text = true,
       .check = "(mb.dat and dir.dat new already); 2 records were appended to dir.dat "
                "since: the next mbsweep run carries them over"},
      {.what = "the old dir put back",
       .put_back = true,
       .b_has_text = true,
       .check = "2 records were appended to dir.dat since: the next mbsweep run carries "
                "them over"},
      {.what = "a record without its text",
       .put_back = false,
       .b_has_text = false,
       .check = "add by hand at the end of dir.dat (the new one) the records of "
                "temp.tmp.mbdir (the old one) after record 5, then remove temp.tmp.mbdir "
                "and dir.dat.switch"},
  };
  ScratchDir ref;
  seed(ref);
  ASSERT_EQ(sweep(ref, "1").exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    seed(d);
    ASSERT_EQ(sweep(d, "1", killed_at_dir_rename()).exit_code, 128 + SIGKILL);
    const std::string finished = finished_line(d.path());
    // As the BBS takes in message `bid`: its text at the end of mb, its
    // record at the end of dir.dat, whichever file has the name.
    auto take_in_as = [&](const char* bid, bool with_text) {
      const Bytes mb = d.read("mb.dat");
      DirRecord r = make_dir(9, static_cast<uint32_t>(mb.size() + (with_text ? 0 : 999)),
                             static_cast<uint16_t>(kBbsText.size()));
      std::memcpy(r.chars(dir_off::bid), bid, 4);
      d.write("mb.dat", mb + kBbsText + '\x1A');
      d.write("dir.dat", d.read("dir.dat") + to_bytes(r));
    };
    auto exchange = [&] {
      ASSERT_EQ(::renameat2(AT_FDCWD, d.file("dir.dat").c_str(), AT_FDCWD,
                            d.file("temp.tmp.mbdir").c_str(), RENAME_EXCHANGE),
                0);
    };
    take_in_as("BBSA", true);
    exchange();
    take_in_as("BBSB", c.b_has_text);
    if (c.put_back) exchange();

    RunResult check = run_program({bin("mbcheck")}, d.path(), "", {kNow});
    EXPECT_NE(check.out.find(c.check), std::string::npos) << check.out;
    std::map<std::string, Bytes> want = reference_messages("1");
    want["BBSA"] = kBbsText;
    want["BBSB"] = c.b_has_text ? kBbsText : "(outside mb)";
    RunResult r = sweep(d, "0");
    if (c.b_has_text) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err,
                finished +
                    "mbsweep: 2 records appended to dir.dat meanwhile carried over "
                    "into the new dir.dat\n" +
                    kMode0Finished);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(
          r.err.starts_with("\aswitch cannot be finished: the old dir.dat was "
                            "written while it was being replaced, and the new one "
                            "since"))
          << r.err;
      // The way out, as mbcheck gives it.
      const Bytes old = d.read("temp.tmp.mbdir");
      d.write("dir.dat", d.read("dir.dat") + old.substr(5 * DirRecord::kSize));
      std::filesystem::remove(d.file("temp.tmp.mbdir"));
      std::filesystem::remove(d.file(kMarker));
      ASSERT_EQ(sweep(d, "0").exit_code, 0);
    }
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
    EXPECT_EQ(readable(d), want);
    if (c.b_has_text) {
      // In the order written: the first message's record before the second's.
      const Bytes dir = d.read("dir.dat");
      EXPECT_LT(dir.find("BBSA"), dir.find("BBSB"));
    }
  }
}

// Another process writes a file of the store while the run waits just
// before one of its operations (the fault shim runs the command there): at
// or before a commit point the run stops with nothing changed but its
// kill-flag pass, its work files removed, and the next run works on the
// changed store.
TEST(Switch, AChangeWhileTheRunWaitsAtItsCommitStopsIt) {
  const Bytes removed_record = to_bytes(make_dir(0));
  struct Case {
    const char* mode;
    const char* op;
    const char* name;  // the operation the run waits at, on this file
    const char* file;  // the file that another process appends to
    const char* err;
  } cases[] = {
      // Waiting before its commit point, as its last new file is flushed.
      {.mode = "1",
       .op = "fsync",
       .name = "temp.tmp.mbdir",
       .file = "dir.dat",
       .err = "\astore changed while mbsweep ran: dir.dat; run again\n"},
      {.mode = "2",
       .op = "fsync",
       .name = "temp.tmp.dir",
       .file = "dir.dat",
       .err = "\astore changed while mbsweep ran: dir.dat; run again\n"},
      {.mode = "2",
       .op = "fsync",
       .name = "temp.tmp.dir",
       .file = "wp.dat",
       .err = "\astore changed while mbsweep ran: wp.dat; run again\n"},
      {.mode = "W",
       .op = "fsync",
       .name = "temp.tmp",
       .file = "wp.dat",
       .err = "\astore changed while mbsweep ran: wp.dat; run again\n"},
      // Waiting at the commit itself, or at mode W's rename: after the last
      // look, so the change shows at the next one.
      {.mode = "1",
       .op = "rename",
       .name = kMarker,
       .file = "mb.dat",
       .err = "\astore changed while mbsweep ran: mb.dat; run again\n"},
      {.mode = "W",
       .op = "rename",
       .name = "wp.dat",
       .file = "wp.dat",
       .err = "\astore changed while mbsweep ran: wp.dat; run again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " at " + c.op + " " + c.name + ", " + c.file +
                 " written");
    ScratchDir d;
    seed(d);
    d.write("extra.rec", removed_record);
    const Bytes appended = d.read(c.file) + removed_record;
    RunResult r =
        sweep(d, c.mode,
              with_shim({std::string("BBS_FAULT_OP=") + c.op,
                         std::string("BBS_FAULT_NAME=") + c.name, "BBS_FAULT_AT=1",
                         "BBS_FAULT_ERR=RUN",
                         std::string("BBS_FAULT_CMD=cat extra.rec >> ") + c.file}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.out.ends_with("End.\n"));
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
    if (std::string(c.file) != "dir.dat") {
      EXPECT_EQ(d.read(c.file), appended);  // the other process's write stands
    }
    EXPECT_EQ(readable(d).count("BID1"), 1u);
    RunResult again = sweep(d, c.mode);
    EXPECT_EQ(again.exit_code, 0) << again.err;
  }
}

// The BBS takes in a message while the run waits right before its exchange
// of dir, under its lease on the old dir: the text goes to the end of the mb
// file in place (the new one, as an undisturbed run leaves it), and the
// open of dir for the record waits; the record is written a second after
// the open, long after the run's last look at the old dir. The run goes
// on, sees the open, puts the old dir back before the BBS gets it, and once
// the BBS has closed it carries the record over: nothing lost, and the run
// says so. Afterwards no lease is left: an open that may not wait goes
// through.
TEST(Switch, AnOpenerDuringTheExchangeLosesNothingAndIsReported) {
  struct Case {
    const char* mode;
    unsigned nth;  // the rename of dir.dat that the run waits at
  } cases[] = {{.mode = "1", .nth = 1}, {.mode = "2", .nth = 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    ScratchDir ref, d;
    seed(ref);
    const RunResult undisturbed = sweep(ref, c.mode);
    ASSERT_EQ(undisturbed.exit_code, 0);
    const size_t text_at = ref.read("mb.dat").size();
    seed(d);
    const size_t records = d.read("dir.dat").size() / DirRecord::kSize;
    DirRecord r =
        make_dir(static_cast<uint16_t>(records + 1), static_cast<uint32_t>(text_at),
                 static_cast<uint16_t>(kBbsText.size()));
    std::memcpy(r.chars(dir_off::bid), "BBS1", 4);
    d.write("bbs.txt", kBbsText + '\x1A');
    d.write("bbs.rec", to_bytes(r));
    RunResult run = sweep(
        d, c.mode,
        with_shim(
            {"BBS_FAULT_OP=rename", "BBS_FAULT_NAME=dir.dat",
             "BBS_FAULT_AT=" + std::to_string(c.nth), "BBS_FAULT_ERR=RUN",
             "BBS_FAULT_CMD=cat bbs.txt >> mb.dat && { sleep 1; cat bbs.rec; } >> dir.dat"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The record came after the commit: the summary counts what the run
    // found, as an undisturbed run's does.
    EXPECT_EQ(run.err,
              "mbsweep: 1 record appended to dir.dat meanwhile carried over into the new "
              "dir.dat\n" +
                  undisturbed.err);
    std::map<std::string, Bytes> expected = reference_messages(c.mode);
    expected["BBS1"] = kBbsText;
    EXPECT_EQ(readable(d), expected);
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
    for (const char* f : {"dir.dat", "mb.dat", "dir2.dat", "wp.dat"}) {
      const int fd = ::open(d.file(f).c_str(), O_RDWR | O_NONBLOCK);
      EXPECT_GE(fd, 0) << f << ": " << std::strerror(errno);
      ::close(fd);
    }
  }
}

// A temp file (and so every work file) on another file system than the
// store: the first rename of the switch cannot be made, and the run stops
// before its commit with the report of that file's kind.
// The data files of a folder, by name.
std::map<std::string, Bytes> data_files(const ScratchDir& d) {
  std::map<std::string, Bytes> out;
  for (const char* f : {"dir.dat", "mb.dat", "dir2.dat", "wp.dat"}) out[f] = d.read(f);
  return out;
}

// A flush that fails after one file of a switch is exchanged and before the
// next: the run puts the exchanged files back before it reports, so that no
// BBS started after the error sees a new mb beside the old dir; the store
// is what the run's own earlier steps left (the kill-flag pass, and in mode
// 2 the finished message-base switch), and a rerun gives the result of one
// undisturbed run.
TEST(Switch, AnErrorBetweenTwoExchangesPutsTheExchangedFilesBack) {
  // The kill-flag pass was done before the error; the mb file is new
  // already after the message-base switch.
  const std::string kMode2After =
      "mbsweep: mode 2: 0 killed records unlinked, 3 texts kept, ";
  const std::string kMode2Archived =
      ", 2 records archived, 1 dropped from dir2, messages numbered 1 to 3\n";
  struct Case {
    const char* mode;
    const char* after;     // the exchange with this name, then the failing flush
    const char* baseline;  // the mode whose undisturbed run leaves the same files
    const char* report;
    std::string summary;  // the rerun's
  } cases[] = {
      {.mode = "1",
       .after = "mb.dat",
       .baseline = "0",
       .report = "write file: mb",
       .summary =
           "mbsweep: mode 1: 0 killed records unlinked, 3 texts kept, 41 bytes reclaimed\n"},
      {.mode = "2",
       .after = "mb.dat",
       .baseline = "0",
       .report = "write file: mb",
       .summary = kMode2After + "41 bytes reclaimed" + kMode2Archived},
      {.mode = "2",
       .after = "wp.dat",
       .baseline = "1",
       .report = "write file: wp",
       .summary = kMode2After + "0 bytes reclaimed" + kMode2Archived},
      {.mode = "2",
       .after = "dir2.dat",
       .baseline = "1",
       .report = "write file: dir",
       .summary = kMode2After + "0 bytes reclaimed" + kMode2Archived},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode + ", after " + c.after);
    ScratchDir ref, base, logged, d;
    for (const ScratchDir* s : {&ref, &base, &logged, &d}) seed(*s);
    ASSERT_EQ(sweep(ref, c.mode).exit_code, 0);
    ASSERT_EQ(sweep(base, c.baseline).exit_code, 0);
    // Which flush follows that exchange.
    ASSERT_EQ(sweep(logged, c.mode, with_shim({"BBS_FAULT_LOG=" + logged.file("log")}))
                  .exit_code,
              0);
    std::istringstream log(logged.read("log"));
    int flushes = 0, at = 0;
    bool exchanged = false;
    for (std::string line; at == 0 && std::getline(log, line);) {
      if (line.starts_with("fsync ")) {
        ++flushes;
        if (exchanged) at = flushes;
      }
      const std::string to = " " + std::string(c.after);
      exchanged =
          exchanged || (line.starts_with("rename temp.tmp") && line.ends_with(to));
    }
    ASSERT_GT(at, 0) << logged.read("log");

    RunResult r =
        sweep(d, c.mode,
              with_shim({"BBS_FAULT_OP=fsync", "BBS_FAULT_AT=" + std::to_string(at),
                         "BBS_FAULT_ERR=EIO"}));
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              std::string("\aFile I/O error:  mode: ") + c.report);
    EXPECT_EQ(data_files(d), data_files(base));
    EXPECT_FALSE(d.exists(kMarker));
    for (const char* work :
         {"temp.tmp", "temp.tmp.mbdir", "temp.tmp.wp", "temp.tmp.dir2", "temp.tmp.dir"})
      EXPECT_FALSE(d.exists(work)) << work;
    RunResult again = sweep(d, c.mode);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, c.summary);  // of its mode, on what the earlier steps left
    EXPECT_EQ(data_files(d), data_files(ref));
  }
}

TEST(Switch, ARenameThatCannotBeMadeStopsTheRunBeforeItsCommit) {
  ScratchDir probe;
  struct stat here, shm;
  if (::stat(probe.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  const std::string away = "/dev/shm/mbsweep-switch-test-" + std::to_string(::getpid());
  std::filesystem::create_directory(away);
  struct Case {
    const char* mode;
    std::map<int, std::string> cfg;  // CFG.BBS lines
    const char* report;
  } cases[] = {
      {.mode = "1", .cfg = {{12, away + "/temp.tmp"}}, .report = "file: mb"},
      {.mode = "2", .cfg = {{12, away + "/temp.tmp"}}, .report = "file: mb"},
      // The message-base switch goes through; the White Pages, first of the
      // directory switch, are elsewhere.
      {.mode = "2", .cfg = {{5, away + "/wp.dat"}}, .report = "file: wp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.report);
    ScratchDir d;
    seed(d);
    d.write("cfg.bbs", cfg_text(c.cfg));
    if (c.cfg.count(5)) {
      write_file(c.cfg.at(5), d.read("wp.dat"));
      std::filesystem::remove(d.file("wp.dat"));
    }
    const Bytes wp = read_file(c.cfg.count(5) ? c.cfg.at(5) : d.file("wp.dat")),
                dir2 = d.read("dir2.dat");
    const auto messages = readable(d);
    RunResult r = sweep(d, c.mode);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_TRUE(rename_report(r.err, c.report));
    EXPECT_FALSE(d.exists(kMarker));
    EXPECT_EQ(read_file(c.cfg.count(5) ? c.cfg.at(5) : d.file("wp.dat")), wp);
    EXPECT_EQ(d.read("dir2.dat"), dir2);
    // Every message still where its record points (the kill-flag pass
    // removed the killed one).
    auto still = messages;
    still.erase("BID2");
    EXPECT_EQ(readable(d), still);
    for (const auto& e : std::filesystem::directory_iterator(away))
      if (e.path().filename() != "wp.dat") ADD_FAILURE() << e.path() << " left";
    std::filesystem::remove(away + "/wp.dat");
  }
  std::filesystem::remove_all(away);
}

// A temp folder that is a bind mount of the store's folder: the same
// device number, and still no rename across. Made in a user and mount
// namespace of its own (unshare), where the machine allows one.
TEST(Switch, ABindMountOfTheStoreFolderIsRefusedBeforeTheCommit) {
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the program runs under an emulator";
  ScratchDir d;
  seed(d);
  std::filesystem::create_directory(d.file("store"));
  std::filesystem::create_directory(d.file("mnt"));
  for (const char* f : {"dir.dat", "mb.dat", "dir2.dat", "wp.dat", "gm.txt"})
    std::filesystem::rename(d.file(f), d.file(std::string("store/") + f));
  d.write("cfg.bbs", cfg_text({{2, "store/dir.dat"},
                               {3, "store/dir2.dat"},
                               {4, "store/mb.dat"},
                               {5, "store/wp.dat"},
                               {11, "store/gm.txt"},
                               {12, "mnt/temp.tmp"}}));
  const std::string unshare = host_tool("unshare");
  if (unshare.empty()) GTEST_SKIP() << "no unshare program";
  RunResult can =
      run_program({unshare, "-rm", "sh", "-c", "mount --bind store mnt"}, d.path());
  if (can.exit_code != 0) GTEST_SKIP() << "no user and mount namespace here: " << can.err;
  // The kill-flag pass rewrites dir in place before the commit; every
  // file the switch would replace stays as it was.
  const Bytes mb = d.read("store/mb.dat"), wp = d.read("store/wp.dat"),
              dir2 = d.read("store/dir2.dat");
  RunResult r = run_program({unshare, "-rm", "sh", "-c",
                             "mount --bind store mnt && exec \"$0\" 2", bin("mbsweep")},
                            d.path(), "", {kNow});
  EXPECT_EQ(r.exit_code, 16) << r.err;
  EXPECT_TRUE(rename_report(r.err, "file: mb"));
  EXPECT_EQ(d.read("store/mb.dat"), mb);
  EXPECT_EQ(d.read("store/wp.dat"), wp);
  EXPECT_EQ(d.read("store/dir2.dat"), dir2);
  EXPECT_FALSE(d.exists("store/dir.dat.switch"));
}

// A store folder that the store's owner may not write, and a sticky store
// folder whose files belong to someone else, while the temp folder is the
// user's own: every file can be written in place, none can be renamed over.
// Both are refused before anything changes, naming what to do. Run as
// another user (setpriv), which needs root.
TEST(Switch, AStoreFolderThatRefusesRenamesIsRefusedBeforeAnythingChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mbsweep as another user";
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the program runs under an emulator";
  const std::string setpriv = host_tool("setpriv");
  if (setpriv.empty() ||
      run_program({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "true"},
                  "/")
              .exit_code != 0)
    GTEST_SKIP() << "setpriv cannot change to user 65534";
  // The checkout may lie where the user cannot enter.
  const ProgramCopy mbsweep(bin("mbsweep"));
  if (mbsweep.path().empty()) GTEST_SKIP() << mbsweep.why_not();
  struct Case {
    const char* name;
    mode_t store_mode;
    uid_t files_owner;
    std::string err;
  } cases[] = {
      {.name = "folder not writable",
       .store_mode = 0555,
       .files_owner = 65534,
       .err =
           "\athe store's owner nobody may not write the folder store of store/mb.dat; "
           "give nobody write permission there\n"},
      {.name = "sticky folder, files of root's",
       .store_mode = 01777,
       .files_owner = 0,
       .err =
           // Root's files: no lease for this user, and the run says so first.
       "mbsweep: the store-in-use check sees only the processes of user nobody; run "
       "as the store's owner or as root\n"
       "\astore/mb.dat belongs to root:root, which a run as nobody cannot give the "
       "file that replaces it; run as root\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    seed(d);
    std::filesystem::create_directory(d.file("store"));
    std::filesystem::create_directory(d.file("work"));
    for (const char* f : {"dir.dat", "mb.dat", "dir2.dat", "wp.dat", "gm.txt"}) {
      const std::string path = d.file(std::string("store/") + f);
      std::filesystem::rename(d.file(f), path);
      ::chmod(path.c_str(), 0666);
      ASSERT_EQ(::chown(path.c_str(), c.files_owner, c.files_owner), 0);
    }
    d.write("cfg.bbs", cfg_text({{2, "store/dir.dat"},
                                 {3, "store/dir2.dat"},
                                 {4, "store/mb.dat"},
                                 {5, "store/wp.dat"},
                                 {11, "store/gm.txt"},
                                 {12, "work/temp.tmp"}}));
    ::chmod(d.path().c_str(), 0755);
    ::chmod(d.file("cfg.bbs").c_str(), 0644);
    ::chmod(d.file("store").c_str(), c.store_mode);
    ASSERT_EQ(::chown(d.file("work").c_str(), 65534, 65534), 0);
    const Bytes mb = d.read("store/mb.dat"), dir = d.read("store/dir.dat");
    RunResult r = run_program({setpriv, "--reuid=65534", "--regid=65534",
                               "--clear-groups", mbsweep.path(), "1"},
                              d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(d.read("store/mb.dat"), mb);
    EXPECT_EQ(d.read("store/dir.dat"), dir);
    EXPECT_FALSE(d.exists("store/dir.dat.switch"));
    ::chmod(d.file("store").c_str(), 0755);
  }
}

}  // namespace
}  // namespace bbs::test
