// Hazards of configuration, file system and neighbours: files that overlap,
// a missing dir, files that are no regular files, hard-linked snapshots and
// symlinked data files, a second run or the BBS at work on the store, a
// closed standard output, a full disk. Each case states the configuration,
// the exit code and message, and the files byte for byte afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "testutil.h"

namespace bbs::test {
namespace {

namespace fs = std::filesystem;

constexpr char kZ = '\x1A';
const std::vector<std::string> kNow = {"BBS_TEST_NOW=250615120000"};

using Folder = std::map<std::string, Bytes>;  // name -> content; "-> target" for a link

// Every entry of a folder: regular files by content, links by target,
// anything else by its kind.
Folder folder(const std::string& path) {
  Folder f;
  for (const auto& e : fs::directory_iterator(path)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink())
      f[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      f[name] = read_file(e.path().string());
    else
      f[name] = "(not a file)";
  }
  return f;
}

// A small store: three messages, the second killed; an archived record;
// two White Pages entries; a rule that kills everything older than now.
struct Store3 {
  Bytes mb = Bytes("HELLO\r\n") + kZ + "WORLD\r\n" + kZ + "THIRD\r\n" + kZ;
  Bytes dir = records({make_dir(1, 0, 7), make_dir(2, 8, 7, 'K'), make_dir(3, 16, 7)});
  Bytes dir2 = records({make_dir(9, 0, 7)});
  Bytes wp = Bytes(128, 'a') + Bytes(128, 'b');
  Bytes gm = "A0000       >*\r\n";

  void seed(const ScratchDir& d, const std::string& cfg = cfg_text()) const {
    d.write("cfg.bbs", cfg);
    d.write("dir.dat", dir);
    d.write("dir2.dat", dir2);
    d.write("mb.dat", mb);
    d.write("wp.dat", wp);
    d.write("gm.txt", gm);
  }
};

// A 0.60 file set of `n` messages (each its own 128-byte text block).
struct Set60 {
  Bytes dir, mb;
  explicit Set60(uint32_t n, bool with_headers = false) {
    for (uint32_t i = 1; i <= n; ++i) {
      Bytes r(256, ' ');
      char num[6];
      std::snprintf(num, sizeof num, "%05u", i);
      r.replace(0, 5, num);
      r[5] = 'B';
      r.replace(13, 18, "ALL   QB2XYZQA1ABC");
      r.replace(31, 10, "9512312359");
      r.replace(71, 12, "BID_QA1ABC  ");
      r.replace(87, 5, num);
      dir += r;
      Bytes text = "Subject\r";
      if (with_headers) {
        // A call sign of its own for every sender: QA1 and three letters.
        const char call[6] = {'Q',
                              'A',
                              '1',
                              static_cast<char>('A' + i % 26),
                              static_cast<char>('A' + i / 26 % 26),
                              static_cast<char>('A' + i / 676 % 26)};
        text += "R:950102/0930Z @:QA1BCD.EU\rBody\r";
        dir.replace(dir.size() - 256 + 19, 6, call, 6);  // from_call: a new WP entry each
      } else {
        text += "Body\r";
      }
      text += kZ;
      mb += text + Bytes(128 - text.size(), '\0');
    }
  }
};

RunResult sweep(const ScratchDir& d, const std::string& mode,
                const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv = {bin("mbsweep"), mode};
  argv.insert(argv.end(), more.begin(), more.end());
  return run_program(argv, d.path(), "", kNow);
}

// The folder after an undisturbed run of `mode` on the sample store.
Folder reference(const std::string& mode) {
  ScratchDir d;
  Store3{}.seed(d);
  EXPECT_EQ(sweep(d, mode).exit_code, 0) << mode;
  return folder(d.path());
}

// ------------------------------------------------------------ configuration

TEST(Guard, OverlappingFilesAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // program, then its arguments
    std::map<int, std::string> cfg;
    std::string err;
  } cases[] = {
      {.name = "temp is mb, mode 1",
       .args = {"mbsweep", "1"},
       .cfg = {{12, "mb.dat"}},
       .err = "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {.name = "temp is dir, mode 2",
       .args = {"mbsweep", "2"},
       .cfg = {{12, "dir.dat"}},
       .err = "\atemp file (CFG.BBS value 12) is the dir file (value 2)\n"},
      {.name = "temp is WP, mode 1",
       .args = {"mbsweep", "1"},
       .cfg = {{12, "wp.dat"}},
       .err = "\atemp file (CFG.BBS value 12) is the WP file (value 5)\n"},
      {.name = "temp is dir2, mode W",
       .args = {"mbsweep", "W"},
       .cfg = {{12, "dir2.dat"}},
       .err = "\atemp file (CFG.BBS value 12) is the dir2 file (value 3)\n"},
      {.name = "temp is gm, mode 2",
       .args = {"mbsweep", "2"},
       .cfg = {{12, "gm.txt"}},
       .err = "\atemp file (CFG.BBS value 12) is the gm file (value 11)\n"},
      {.name = "temp is mb spelled another way",
       .args = {"mbsweep", "1"},
       .cfg = {{12, "./sub/../mb.dat"}},
       .err = "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {.name = "temp is a link to mb",
       .args = {"mbsweep", "1"},
       .cfg = {{12, "link.tmp"}},
       .err = "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {.name = "temp is a hard link of mb",
       .args = {"mbsweep", "1"},
       .cfg = {{12, "hard.tmp"}},
       .err = "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {.name = "temp is mb by its absolute path",
       .args =  // "@" stands for the store folder
       {"mbsweep", "1"},
       .cfg = {{12, "@/mb.dat"}},
       .err = "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {.name = "mb is dir, mode 1",
       .args = {"mbsweep", "1"},
       .cfg = {{4, "dir.dat"}},
       .err = "\adir file (CFG.BBS value 2) is the mb file (value 4)\n"},
      {.name = "dir2 is dir, mode 2",
       .args = {"mbsweep", "2"},
       .cfg = {{3, "dir.dat"}},
       .err = "\adir file (CFG.BBS value 2) is the dir2 file (value 3)\n"},
      {.name = "dir is the help file, mode 0",
       .args = {"mbsweep", "0"},
       .cfg = {{8, "dir.dat"}},
       .err = "\adir file (CFG.BBS value 2) is the help file (value 8)\n"},
      {.name = "mblift: mb is WP",
       .args = {"mblift", "old.dir", "old.mb"},
       .cfg = {{4, "wp.dat"}},
       .err = "\amb file (CFG.BBS value 4) is the WP file (value 5)\n"},
      {.name = "mblift w: WP is gm",
       .args = {"mblift", "w", "old.wp"},
       .cfg = {{5, "gm.txt"}},
       .err = "\aWP file (CFG.BBS value 5) is the gm file (value 11)\n"},
  };
  const Set60 set(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    std::map<int, std::string> cfg = c.cfg;
    for (auto& [line, value] : cfg)
      if (value.rfind("@/", 0) == 0) value = d.path() + value.substr(1);
    Store3{}.seed(d, cfg_text(cfg));
    fs::create_directory(d.file("sub"));
    fs::create_symlink("mb.dat", d.file("link.tmp"));
    fs::create_hard_link(d.file("mb.dat"), d.file("hard.tmp"));
    d.write("old.dir", set.dir);
    d.write("old.mb", set.mb);
    d.write("old.wp", Bytes(128, ' '));
    const Folder before = folder(d.path());
    std::vector<std::string> argv = c.args;
    argv[0] = bin(argv[0]);
    RunResult r = run_program(argv, d.path(), "", kNow);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folder(d.path()), before);
  }

  // A mode that does not use the temp file runs: the overlap is no hazard
  // to it. mbcheck names the overlap.
  ScratchDir d;
  Store3{}.seed(d, cfg_text({{12, "mb.dat"}}));
  EXPECT_EQ(sweep(d, "0").exit_code, 0);
  RunResult r = run_program({bin("mbcheck")}, d.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(
      r.out.find(
          "cfg.bbs:13: value 12 (temp_path): \"mb.dat\" is also the mb file (value 4)"),
      std::string::npos)
      << r.out;
}

TEST(Guard, ModesOneAndTwoNeverWorkFromAMissingOrEmptyDir) {
  const Store3 s;
  struct Case {
    const char* name;
    std::string mode;
    std::map<int, std::string> cfg;
    bool dir_empty;  // else the configured dir file is not there
    Bytes mb;
    int code;
    std::string err;
  } cases[] = {
      {.name = "a trailing blank names no file, mode 1",
       .mode = "1",
       .cfg = {{2, "dir.dat "}},
       .dir_empty = false,
       .mb = s.mb,
       .code = 1,
       .err = "\adir file (CFG.BBS value 2) does not exist\n"},
      {.name = "a dir path of another folder, mode 2",
       .mode = "2",
       .cfg = {{2, "elsewhere/dir.dat"}},
       .dir_empty = false,
       .mb = s.mb,
       .code = 1,
       .err = "\adir file (CFG.BBS value 2) does not exist\n"},
      {.name = "no dir and no texts either, mode 1",
       .mode = "1",
       .cfg = {{2, "nothing.dat"}},
       .dir_empty = false,
       .mb = "",
       .code = 1,
       .err = "\adir file (CFG.BBS value 2) does not exist\n"},
      {.name = "an empty dir while mb holds texts, mode 1",
       .mode = "1",
       .cfg = {},
       .dir_empty = true,
       .mb = s.mb,
       .code = 1,
       .err =
           "\adir file (CFG.BBS value 2) holds no record while the mb file holds 24 bytes\n"},
      {.name = "an empty dir while mb holds texts, mode 2",
       .mode = "2",
       .cfg = {},
       .dir_empty = true,
       .mb = s.mb,
       .code = 1,
       .err =
           "\adir file (CFG.BBS value 2) holds no record while the mb file holds 24 bytes\n"},
      {.name = "an empty dir and an empty mb: nothing to lose",
       .mode = "1",
       .cfg = {},
       .dir_empty = true,
       .mb = "",
       .code = 0,
       .err = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    s.seed(d, cfg_text(c.cfg));
    d.write("dir.dat", c.dir_empty ? Bytes() : s.dir);
    d.write("mb.dat", c.mb);
    const Folder before = folder(d.path());
    RunResult r = sweep(d, c.mode);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    if (c.code != 0) {
      EXPECT_EQ(folder(d.path()), before);
    }
  }
  // Mode 0 still makes a missing dir, as it always has.
  ScratchDir d;
  d.write("cfg.bbs", cfg_text());
  EXPECT_EQ(sweep(d, "0").exit_code, 0);
  EXPECT_EQ(d.read("dir.dat"), "");
}

TEST(Guard, FilesThatAreNoRegularFilesAreRefusedWithoutBlocking) {
  // The open report, then the line that names the file and why.
  auto refused = [](const std::string& kind, const std::string& line) {
    return "\aFile I/O error:  mode: open file: " + kind + "\nAbort end. \n" + line +
           "\n";
  };
  const std::string kNotRegular = ": not a regular file";
  const std::string kDetails = "; run mbcheck cfg.bbs for the details";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // made a FIFO, or a link to /dev/zero when `device`
    bool device;
    int code;
    std::string err;
  } cases[] = {
      {.name = "gm is a FIFO, mode K",
       .args = {"mbsweep", "K"},
       .file = "gm.txt",
       .device = false,
       .code = 16,
       .err = refused("gm", "mbsweep: gm.txt" + kNotRegular + kDetails)},
      {.name = "mb is a character device, mode 1",
       .args = {"mbsweep", "1"},
       .file = "mb.dat",
       .device = true,
       .code = 16,
       .err = refused("mb", "mbsweep: /dev/zero" + kNotRegular + kDetails)},
      {.name = "WP is a FIFO, mode W",
       .args = {"mbsweep", "W"},
       .file = "wp.dat",
       .device = false,
       .code = 16,
       .err = refused("wp", "mbsweep: wp.dat" + kNotRegular + kDetails)},
      {.name = "WP is a character device, mode 2",
       .args = {"mbsweep", "2"},
       .file = "wp.dat",
       .device = true,
       .code = 16,
       .err = refused("wp", "mbsweep: /dev/zero" + kNotRegular + kDetails)},
      {.name = "temp is a FIFO, mode 1",
       .args = {"mbsweep", "1"},
       .file = "temp.tmp",
       .device = false,
       .code = 16,
       .err = refused("temp", "mbsweep: temp.tmp" + kNotRegular)},
      {.name = "dir is a FIFO, mode 0",
       .args = {"mbsweep", "0"},
       .file = "dir.dat",
       .device = false,
       .code = 16,
       .err = refused("dir", "mbsweep: dir.dat" + kNotRegular + kDetails)},
      {.name = "mblift: mb is a FIFO",
       .args = {"mblift", "old.dir", "old.mb"},
       .file = "mb.dat",
       .device = false,
       .code = 16,
       .err = refused("mb", "mblift: mb.dat" + kNotRegular + kDetails)},
      {.name = "nodeprep: the commands file is a FIFO",
       .args = {"nodeprep", "tnc.cmd"},
       .file = "tnc.cmd",
       .device = false,
       .code = 1,
       .err = "\aCan't open TNC commands file\nnodeprep: tnc.cmd" + kNotRegular + "\n"},
  };
  const Set60 set(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    Store3{}.seed(d);
    d.write("old.dir", set.dir);
    d.write("old.mb", set.mb);
    fs::remove(d.file(c.file));
    if (c.device)
      fs::create_symlink("/dev/zero", d.file(c.file));
    else
      ASSERT_EQ(::mkfifo(d.file(c.file).c_str(), 0644), 0);
    const Folder before = folder(d.path());
    std::vector<std::string> argv = c.args;
    argv[0] = bin(argv[0]);
    RunResult r = run_program(argv, d.path(), "", kNow);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folder(d.path()), before);
  }
}

// ---------------------------------------------------------------- links

// Every name of the store in `from` is also a hard link in `to`, as a
// snapshot made with cp -al is.
void link_all(const ScratchDir& from, const ScratchDir& to) {
  for (const auto& e : fs::directory_iterator(from.path()))
    fs::create_hard_link(e.path(), to.file(e.path().filename().string()));
}

TEST(Guard, AHardLinkedSnapshotKeepsItsOldContents) {
  for (const char* mode : {"0", "1", "2", "K", "W"}) {
    SCOPED_TRACE(mode);
    ScratchDir store, snapshot;
    Store3{}.seed(store);
    link_all(store, snapshot);
    const Folder before = folder(snapshot.path());
    RunResult r = sweep(store, mode);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(folder(snapshot.path()), before);
    EXPECT_EQ(folder(store.path()), reference(mode));
  }

  // mblift empties dir and mb and updates the White Pages in place.
  ScratchDir plain, store, snapshot;
  const Set60 set(3, /*with_headers=*/true);
  for (const ScratchDir* d : {&plain, &store}) {
    Store3{}.seed(*d);
    d->write("old.dir", set.dir);
    d->write("old.mb", set.mb);
  }
  link_all(store, snapshot);
  const Folder before = folder(snapshot.path());
  EXPECT_EQ(
      run_program({bin("mblift"), "old.dir", "old.mb"}, plain.path(), "", kNow).exit_code,
      0);
  EXPECT_EQ(
      run_program({bin("mblift"), "old.dir", "old.mb"}, store.path(), "", kNow).exit_code,
      0);
  EXPECT_EQ(folder(snapshot.path()), before);
  EXPECT_EQ(folder(store.path()), folder(plain.path()));
  EXPECT_NE(store.read("wp.dat"), before.at("wp.dat"));
}

TEST(Guard, SymlinkedDataFilesAreRebuiltWhereTheyPoint) {
  for (const char* mode : {"0", "1", "2", "K", "W"}) {
    SCOPED_TRACE(mode);
    // The data files live in data/; the configuration's folder holds links
    // to them, the temp file and the gm file.
    ScratchDir d;
    Store3{}.seed(d);
    fs::create_directory(d.file("data"));
    for (const char* f : {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"}) {
      fs::rename(d.file(f), d.file(std::string("data/") + f));
      fs::create_symlink(std::string("data/") + f, d.file(f));
    }
    RunResult r = sweep(d, mode);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Folder want = reference(mode);
    for (const char* f : {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"}) {
      EXPECT_TRUE(fs::is_symlink(d.file(f))) << f;
      EXPECT_EQ(d.read(std::string("data/") + f), want.at(f)) << f;
    }
    EXPECT_EQ(folder(d.file("data")).size(), 4u);  // no work file went there
  }
}

// ------------------------------------------------- other processes at work

TEST(Guard, ASecondRunRefusesWhileAnotherHoldsTheStoreLock) {
  const Set60 set(2);
  ScratchDir d, other;
  Store3{}.seed(d);
  d.write("old.dir", set.dir);
  d.write("old.mb", set.mb);
  // A second CFG.BBS in another folder names the same store: by its
  // absolute path, and through a link to its folder.
  other.write("abs.cfg", cfg_text({{2, d.file("dir.dat")},
                                   {4, d.file("mb.dat")},
                                   {12, d.file("temp.tmp")}}));
  fs::create_directory_symlink(d.path(), other.file("store"));
  other.write(
      "link.cfg",
      cfg_text({{2, "store/dir.dat"}, {4, "store/mb.dat"}, {12, "store/temp.tmp"}}));
  const Folder before = folder(d.path());

  Holder sweeper(Holder::kExclusiveLock, d.path(), "mbsweep");
  ASSERT_TRUE(sweeper.ok());
  const std::string by_sweeper =
      " is locked by mbsweep (pid " + std::to_string(sweeper.pid()) + ")\n";
  struct Case {
    std::vector<std::string> args;
    const ScratchDir* cwd;
    std::string err;
    int code = 1;
    std::string out = {};  // all of it; only mbcheck's JSON is checked whole
  } cases[] = {
      {.args = {"mbsweep", "0"},
       .cwd = &d,
       .err = "\astore in use: dir.dat" + by_sweeper},
      {.args = {"mbsweep", "2"},
       .cwd = &d,
       .err = "\astore in use: dir.dat" + by_sweeper},
      {.args = {"mbsweep", "1", "abs.cfg"},
       .cwd = &other,
       .err = "\astore in use: " + d.file("dir.dat") + by_sweeper},
      {.args = {"mbsweep", "W", "link.cfg"},
       .cwd = &other,
       .err = "\astore in use: store/dir.dat" + by_sweeper},
      {.args = {"mblift", "old.dir", "old.mb"},
       .cwd = &d,
       .err = "\astore in use: dir.dat" + by_sweeper},
      {.args = {"mblift", "w", "old.dir"},
       .cwd = &d,
       .err = "\astore in use: dir.dat" + by_sweeper},
      // For mbcheck a store in use is not a problem of the store.
      {.args = {"mbcheck"},
       .cwd = &d,
       .err = "\astore in use: dir.dat" + by_sweeper,
       .code = 3},
      {.args = {"mbcheck", "--json"},
       .cwd = &d,
       .err = "\astore in use: dir.dat" + by_sweeper,
       .code = 3,
       .out = "{\n  \"cfg\": \"cfg.bbs\",\n  \"sound\": false,\n  \"error\": {\"code\": "
              "\"store-in-use\", \"message\": \"store in use: dir.dat" +
              by_sweeper.substr(0, by_sweeper.size() - 1) + "\", \"exit\": 3}\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> argv = c.args;
    argv[0] = bin(argv[0]);
    RunResult r = run_program(argv, c.cwd->path(), "", kNow);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("End."), std::string::npos);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(folder(d.path()), before);
  }

  // A killed holder leaves no lock behind.
  sweeper.kill();
  EXPECT_EQ(sweep(d, "0").exit_code, 0);

  // Checks share the lock with each other, never with a run that changes
  // the store.
  Holder checker(Holder::kSharedLock, d.path(), "mbcheck");
  ASSERT_TRUE(checker.ok());
  EXPECT_EQ(run_program({bin("mbcheck")}, d.path()).err.find("store in use"),
            std::string::npos);
  RunResult r = sweep(d, "1");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\astore in use: dir.dat is locked by mbcheck (pid " +
                       std::to_string(checker.pid()) + ")\n");
}

TEST(Guard, AProcessThatHoldsAStoreFileOpenStopsTheRun) {
  const Set60 set(2);
  for (const char* file : {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"mbsweep", "1"},
                                                 {"mbsweep", "2"},
                                                 {"mblift", "old.dir", "old.mb"}}) {
      SCOPED_TRACE(std::string(file) + " " + args[0] + " " + args[1]);
      ScratchDir d;
      Store3{}.seed(d);
      d.write("old.dir", set.dir);
      d.write("old.mb", set.mb);
      const Folder before = folder(d.path());
      Holder bbs(Holder::kOpenFile, d.file(file), "dosbox");
      ASSERT_TRUE(bbs.ok());
      std::vector<std::string> argv = args;
      argv[0] = bin(argv[0]);
      RunResult r = run_program(argv, d.path(), "", kNow);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "\astore in use: " + std::string(file) +
                           " is open in dosbox (pid " + std::to_string(bbs.pid()) +
                           ")\n");
      EXPECT_EQ(folder(d.path()), before);
    }
  }
}

// ------------------------------------------------------ console and disk

// How run_disturbed runs a program.
struct Disturbance {
  // Standard output a pipe whose reader is gone (as after `| head` has read
  // its lines), with SIGPIPE at its default action.
  bool closed_output = false;
  // > 0: the size the files it writes may reach (a full disk), with
  // SIGXFSZ ignored.
  rlim_t limit_bytes = 0;
  // Run as the user nobody when the test runs as root, so that file
  // permissions apply.
  bool unprivileged = false;
};
constexpr int kCannotDropPrivileges = 125;

// Runs argv in cwd as `how` says. Returns the exit code, or 128 + signal,
// and standard output and error.
RunResult run_disturbed(const std::vector<std::string>& program_argv,
                        const std::string& cwd, const Disturbance& how) {
  const bool closed_output = how.closed_output;
  const rlim_t limit_bytes = how.limit_bytes;
  std::vector<std::string> env = kNow;
  const std::vector<std::string> argv = spawn_argv(program_argv, env);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  if (closed_output) ::close(out[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (limit_bytes > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{limit_bytes, limit_bytes};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (how.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 ||
         ::setuid(kOtherUser) != 0))
      ::_exit(kCannotDropPrivileges);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  RunResult res;
  char buf[4096];
  ssize_t n;
  if (!closed_output) {
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
      res.out.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
  }
  while ((n = ::read(err[0], buf, sizeof buf)) > 0)
    res.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

TEST(Guard, AClosedStandardOutputNeverStopsTheWork) {
  const Set60 set(40, /*with_headers=*/true);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {.args = {"mblift", "old.dir", "old.mb"},
       .err = "mblift: standard output could not be written\n"},
      {.args = {"mbsweep", "2"},
       .err = "mbsweep: standard output could not be written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir plain, cut;
    for (const ScratchDir* d : {&plain, &cut}) {
      Store3{}.seed(*d);
      d->write("old.dir", set.dir);
      d->write("old.mb", set.mb);
    }
    std::vector<std::string> argv = c.args;
    argv[0] = bin(argv[0]);
    EXPECT_EQ(run_program(argv, plain.path(), "", kNow).exit_code, 0);
    RunResult r = run_disturbed(argv, cut.path(), {.closed_output = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folder(cut.path()), folder(plain.path()));
  }
}

TEST(Guard, AFullDiskKeepsNoPartialWorkFile) {
  // The disk has room for 8 KB more per file: texts or White Pages larger
  // than that fill it; the dir file is rewritten in place within it.
  Store3 big_texts;
  big_texts.mb = Bytes(9000, 'x') + kZ + Bytes(9000, 'y') + kZ + Bytes(9000, 'z') + kZ;
  big_texts.dir = records(
      {make_dir(1, 0, 9000), make_dir(2, 9001, 9000, 'K'), make_dir(3, 18002, 9000)});
  Store3 big_wp;
  big_wp.wp = Bytes(128 * 100, 'w');
  struct Case {
    const char* name;
    const char* mode;
    const Store3& store;
    bool mb_kept;      // else mode 2 has compacted it before it stopped
    const char* file;  // the work file that filled the disk
  } cases[] = {
      {.name = "mode 1, the new message base",
       .mode = "1",
       .store = big_texts,
       .mb_kept = true,
       .file = "temp.tmp"},
      {.name = "mode 2, the new message base",
       .mode = "2",
       .store = big_texts,
       .mb_kept = true,
       .file = "temp.tmp"},
      {.name = "mode 2, the new White Pages",
       .mode = "2",
       .store = big_wp,
       .mb_kept = false,
       .file = "temp.tmp.wp"},
      {.name = "mode W, the new White Pages",
       .mode = "W",
       .store = big_wp,
       .mb_kept = true,
       .file = "temp.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    c.store.seed(d);
    RunResult r =
        run_disturbed({bin("mbsweep"), c.mode}, d.path(), {.limit_bytes = 8192});
    EXPECT_EQ(r.exit_code, 16);
    // The limit on the file size stands for the full disk.
    EXPECT_EQ(r.err, "\aFile I/O error:  mode: write file: temp\nAbort end. \nmbsweep: " +
                         std::string(c.file) + ": " + reason(EFBIG) + "\n");
    const Folder after = folder(d.path());
    for (const auto& [name, content] : after)
      EXPECT_EQ(name.rfind("temp.tmp", 0), std::string::npos) << name << " left behind";
    if (c.mb_kept) {
      EXPECT_EQ(after.at("mb.dat"), c.store.mb);
    }
    EXPECT_EQ(after.at("wp.dat"), c.store.wp);
    EXPECT_EQ(after.at("dir2.dat"), c.store.dir2);
  }
}

TEST(Guard, AUserWithoutWritePermissionChangesNothing) {
  // Root's store: the user takes no lease on it, and the run says so first.
  const std::string note =
      "mbsweep: the store-in-use check sees only the processes of user nobody; run as "
      "the store's owner or as root\n";
  struct Case {
    const char* name;
    bool files_read_only;  // else the folder is read-only and dir hard-linked
    int exit_code;
    std::string err;
  } cases[] = {
      {.name = "store files the user may not write",
       .files_read_only = true,
       .exit_code = 16,
       .err = note +
              "\aFile I/O error:  mode: open file: dir\nAbort end. \nmbsweep: dir.dat: " +
              reason(EACCES) + "; run mbcheck cfg.bbs for the details\n"},
      // Its copy would belong to nobody: refused before the copy is made.
      {.name = "a hard-linked dir of root's",
       .files_read_only = false,
       .exit_code = 1,
       .err =
           note +
           "\adir.dat belongs to root:root, which a run as nobody cannot give the file "
           "that replaces it; run as root\n"},
  };
  // The checkout may lie where the user cannot enter.
  const ProgramCopy mbsweep(bin("mbsweep"));
  if (mbsweep.path().empty()) GTEST_SKIP() << mbsweep.why_not();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d, snapshot;
    Store3{}.seed(d);
    if (!c.files_read_only)
      fs::create_hard_link(d.file("dir.dat"), snapshot.file("dir.dat"));
    for (const auto& e : fs::directory_iterator(d.path()))
      fs::permissions(e.path(), c.files_read_only ? fs::perms(0444) : fs::perms(0666));
    fs::permissions(d.path(), c.files_read_only ? fs::perms(0755) : fs::perms(0555));
    const Folder before = folder(d.path());
    RunResult r = run_disturbed({mbsweep.path(), "0"}, d.path(), {.unprivileged = true});
    fs::permissions(d.path(), fs::perms(0755));
    if (r.exit_code == kCannotDropPrivileges)
      GTEST_SKIP() << "cannot run as the user nobody here";
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folder(d.path()), before);
    if (!c.files_read_only) {
      EXPECT_EQ(snapshot.read("dir.dat"), Store3{}.dir);
    }
  }
}

// A write lease sees the holders of every user; where the run cannot take
// one (not the store's owner), /proc shows it its own user's processes only,
// and it says so.
TEST(Guard, TheInUseCheckSeesEveryUserWhereItMayTakeALease) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  if (!emulator_prefix().empty()) GTEST_SKIP() << "leases of the host, not the emulator";
  constexpr int kNobody = 65534;
  const std::string note =
      "mbsweep: the store-in-use check sees only the processes of user nobody; run as "
      "the store's owner or as root\n";
  struct Case {
    const char* name;
    bool store_of_nobody;  // else root's, every file and the folder writable by all
    bool run_as_nobody;
    int holder_uid;  // -1: no holder, 0: root
    int exit_code;
    std::string err;  // "open in dosbox" gets the holder's pid
  } cases[] = {
      {.name = "the owner's run, another user's holder",
       .store_of_nobody = true,
       .run_as_nobody = true,
       .holder_uid = 0,
       .exit_code = 1,
       .err = "\astore in use: dir.dat is open in another process\n"},
      {.name = "root's run, another user's holder",
       .store_of_nobody = true,
       .run_as_nobody = false,
       .holder_uid = kNobody,
       .exit_code = 1,
       .err = "\astore in use: dir.dat is open in dosbox"},
      {.name = "root's run, root's holder",
       .store_of_nobody = false,
       .run_as_nobody = false,
       .holder_uid = 0,
       .exit_code = 1,
       .err = "\astore in use: dir.dat is open in dosbox"},
      {.name = "the owner's run, nobody at work",
       .store_of_nobody = true,
       .run_as_nobody = true,
       .holder_uid = -1,
       .exit_code = 0,
       .err = ""},
      {.name = "not the owner: its own user's holder is seen",
       .store_of_nobody = false,
       .run_as_nobody = true,
       .holder_uid = kNobody,
       .exit_code = 1,
       .err = "\astore in use: dir.dat is open in dosbox"},
      {.name = "not the owner: another user's holder is not, and the run says so",
       .store_of_nobody = false,
       .run_as_nobody = true,
       .holder_uid = 0,
       .exit_code = 0,
       .err = note},
  };
  const ProgramCopy mbsweep(bin("mbsweep"));
  if (mbsweep.path().empty()) GTEST_SKIP() << mbsweep.why_not();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d(ScratchDir::WorldEnterable{});
    Store3{}.seed(d);
    for (const auto& e : fs::directory_iterator(d.path())) {
      if (c.store_of_nobody)
        ASSERT_EQ(::chown(e.path().c_str(), kNobody, kNobody), 0);
      else
        fs::permissions(e.path(), fs::perms(0666));
    }
    if (c.store_of_nobody)
      ASSERT_EQ(::chown(d.path().c_str(), kNobody, kNobody), 0);
    else
      fs::permissions(d.path(), fs::perms(0777));
    const Folder before = folder(d.path());
    std::optional<Holder> bbs;
    if (c.holder_uid >= 0) {
      bbs.emplace(Holder::kOpenFile, d.file("dir.dat"), "dosbox",
                  c.holder_uid == 0 ? -1 : c.holder_uid);
      ASSERT_TRUE(bbs->ok());
    }
    const RunResult r =
        run_disturbed({mbsweep.path(), "0"}, d.path(), {.unprivileged = c.run_as_nobody});
    ASSERT_NE(r.exit_code, kCannotDropPrivileges);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    const std::string by = " (pid " + (bbs ? std::to_string(bbs->pid()) : "") + ")\n";
    EXPECT_EQ(r.err, c.err.ends_with("dosbox") ? c.err + by : c.err);
    if (c.exit_code != 0) {
      EXPECT_EQ(folder(d.path()), before);
    }
  }
}

// ---------------------------------------------------------- record limits

TEST(Guard, NoProgramWritesRecord32768) {
  // mblift: the message that would become record 32768 stops the
  // conversion; the messages before it are converted.
  {
    ScratchDir d;
    const Set60 set(32769);
    d.write("cfg.bbs", cfg_text());
    d.write("old.dir", set.dir);
    d.write("old.mb", set.mb);
    RunResult r = run_program({bin("mblift"), "old.dir", "old.mb"}, d.path(), "", kNow);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err,
        "mblift: wp.dat did not exist: created\nmblift: dir.dat did not exist: created\n"
        "mblift: mb.dat did not exist: created\n"
        "\amessage 32768 not converted: a dir file holds at most 32767 records; the "
        "conversion stops here\n");
    EXPECT_EQ(d.read("dir.dat").size(), 32767u * DirRecord::kSize);
    EXPECT_EQ(d.read("mb.dat").size(), 32767u * 7);  // "Body\r\n" and ^Z each
    EXPECT_EQ(run_program({bin("mbsweep"), "0"}, d.path(), "", kNow).exit_code, 0);
  }
  // mblift w: the same for WP entries.
  {
    ScratchDir d;
    d.write("cfg.bbs", cfg_text());
    d.write("old.wp", Bytes(32768u * 128, ' '));
    RunResult r = run_program({bin("mblift"), "w", "old.wp"}, d.path(), "", kNow);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err,
        "mblift: wp.dat did not exist: created\n"
        "\aWP entry 32768 not converted: a WP file holds at most 32767 entries; the "
        "conversion stops here\n");
    EXPECT_EQ(d.read("wp.dat").size(), 32767u * WpRecord::kSize);
  }
  // The White Pages learning adds no entry past 32767, and says so once.
  {
    ScratchDir d;
    const Set60 set(3, /*with_headers=*/true);
    d.write("cfg.bbs", cfg_text());
    d.write("old.dir", set.dir);
    d.write("old.mb", set.mb);
    const Bytes full(32767u * WpRecord::kSize, 'F');
    d.write("wp.dat", full + "part");
    RunResult r = run_program({bin("mblift"), "old.dir", "old.mb"}, d.path(), "", kNow);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(
        r.err,
        "mblift: dir.dat did not exist: created\nmblift: mb.dat did not exist: created\n"
        "mblift: the WP file holds 32767 entries, the most it can; no more entries are "
        "added\n");
    EXPECT_EQ(d.read("wp.dat"), full + "part");
    EXPECT_EQ(d.read("dir.dat").size(), 3u * DirRecord::kSize);
  }
  // Mode 2 keeps dir2 within the limit: the oldest archived records go.
  {
    ScratchDir d;
    d.write("cfg.bbs", cfg_text());
    Bytes dir2;
    dir2.reserve(32760u * DirRecord::kSize);
    for (uint32_t n = 1; n <= 32760; ++n)
      dir2 += to_bytes(make_dir(static_cast<uint16_t>(n)));
    d.write("dir2.dat", dir2);
    std::vector<DirRecord> dir;
    for (uint16_t n = 1; n <= 10; ++n)
      dir.push_back(make_dir(n, 0, 0, n <= 9 ? 'K' : ' '));
    d.write("dir.dat", records(dir));
    d.write("mb.dat", Bytes(1, kZ));
    d.write("wp.dat", "");
    RunResult r = sweep(d, "2");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "mbsweep: dir2 holds at most 32767 records: the 2 oldest archived records "
              "were dropped\n");
    const Bytes after = d.read("dir2.dat");
    ASSERT_EQ(after.size(), 32767u * DirRecord::kSize);
    EXPECT_EQ(after.substr(0, 32758u * DirRecord::kSize),
              dir2.substr(2u * DirRecord::kSize));
    EXPECT_EQ(dir_at(after, 32767).number(), 0);  // a removed record of dir
    EXPECT_EQ(d.read("dir.dat").size(), DirRecord::kSize);
  }
}

}  // namespace
}  // namespace bbs::test
