// The mapping of CFG.BBS paths onto host folders: drive forms, separators,
// letter-case matches at every level, and the paths it refuses.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos_path.h"
#include "program.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

// drive/ is drive C:. Its folders and files carry every mix of case, two
// folders and two files differ only in case, and there is no folder for
// drive E: at all.
class DosPath : public ::testing::Test {
 protected:
  // The scratch folder must lie on a file system that tells letter case apart. On one that folds
  // case, drive/Twin and drive/twin would be a single folder and the two files in drive/same a
  // single file, so the ambiguous cases below would find nothing to report.
  DosPath() {
    namespace fs = std::filesystem;
    for (const char* d :
         {"drive/BBS", "drive/data", "drive/Twin", "drive/twin", "drive/same"})
      fs::create_directories(root.file(d));
    for (const char* f : {"drive/BBS/DIR.BBS", "drive/BBS/dir2.bbs", "drive/BBS/Mb.Bbs",
                          "drive/data/x.dat", "drive/same/a.bbs", "drive/same/A.Bbs"})
      root.write(f, "");
    drives.set('C', root.file("drive") + "/");  // a trailing slash is the same folder
    // Set with a small letter but used as E: below, so the map has to fold the letter. The folder
    // is never created, which shows that a drive needs a setting and not an existing folder.
    drives.set('e', root.file("nowhere"));
  }
  std::string at(const std::string& name) const { return root.file(name); }
  ScratchDir root;
  DriveMap drives;
};

// Each case must map without a fault, and names are matched one level at a time. For
// C:\BBS\..\DATA\X.DAT, the ".." goes back from BBS to the drive's folder, DATA then finds data,
// and X.DAT finds x.dat. A name with no match is kept as written, and so is whatever follows it.
TEST_F(DosPath, DrivePathsMapUnderTheirFolder) {
  struct Case {
    std::string path, host;
  } const cases[] = {
      {.path = "C:\\BBS\\DIR.BBS",
       .host = at("drive/BBS/DIR.BBS")},  // exactly as written
      {.path = "c:/bbs/dir.bbs",
       .host = at("drive/BBS/DIR.BBS")},  // case of folder and file, "/"
      {.path = "C:bbs\\mb.bbs", .host = at("drive/BBS/Mb.Bbs")},  // drive-relative form
      {.path = "C:\\Bbs/DIR2.BBS",
       .host = at("drive/BBS/dir2.bbs")},  // both separators mixed
      {.path = "C:\\\\BBS\\.\\DIR.BBS",
       .host = at("drive/BBS/DIR.BBS")},  // empty and "." names
      {.path = "C:\\BBS\\..\\DATA\\X.DAT",
       .host = at("drive/data/x.dat")},  // ".." inside the drive
      {.path = "C:\\BBS\\TEMP.TMP",
       .host = at("drive/BBS/TEMP.TMP")},  // a new file keeps its name
      {.path = "C:\\NOPE\\SUB\\DIR.BBS",
       .host = at("drive/NOPE/SUB/DIR.BBS")},  // a missing folder
      {.path = "C:\\SAME\\A.Bbs",
       .host = at("drive/same/A.Bbs")},  // as written wins over a twin
      {.path = "C:", .host = at("drive")},
      {.path = "C:\\", .host = at("drive")},
      {.path = "E:\\BBS\\DIR.BBS",
       .host = at("nowhere/BBS/DIR.BBS")},  // the drive's folder is missing
      {.path = at("drive/bbs/dir.bbs"),
       .host = at("drive/BBS/DIR.BBS")},  // host path, no drive
      {.path = "", .host = ""},
  };
  for (const Case& c : cases) {
    const HostPath h = map_cfg_path(c.path, drives);
    EXPECT_EQ(h.fault, HostPath::kNone) << c.path;
    EXPECT_EQ(h.path, c.host) << c.path;
  }
}

// Every refusal must fill in the fault, the drive and the matches, and give a message that quotes
// the path as the configuration has it. The drive is reported as a capital even for "c:bbs". That
// path is refused although it ends inside the drive's folder: bbs goes one level down, the first
// ".." returns to the top and the second one leaves, and coming back in through drive\BBS does not
// make up for it.
TEST_F(DosPath, RefusedPaths) {
  struct Case {
    std::string path;
    HostPath::Fault fault;
    char drive;
    std::vector<std::string> matches;
    std::string problem;
  } const cases[] = {
      {.path = "D:\\BBS\\DIR.BBS",
       .fault = HostPath::kNoDrive,
       .drive = 'D',
       .matches = {},
       .problem =
           "D:\\BBS\\DIR.BBS is a DOS path: set BBS_DRIVE_D to the folder of drive D:"},
      {.path = "C:\\..\\DIR.BBS",
       .fault = HostPath::kLeavesDrive,
       .drive = 'C',
       .matches = {},
       .problem = "C:\\..\\DIR.BBS leaves the folder of drive C: with .."},
      {.path = "c:bbs\\..\\..\\drive\\BBS\\DIR.BBS",
       .fault = HostPath::kLeavesDrive,
       .drive = 'C',
       .matches = {},
       .problem =
           "c:bbs\\..\\..\\drive\\BBS\\DIR.BBS leaves the folder of drive C: with .."},
      {.path = "C:\\TWIN\\DIR.BBS",
       .fault = HostPath::kAmbiguous,
       .drive = 'C',
       .matches = {at("drive/Twin"), at("drive/twin")},
       .problem = "C:\\TWIN\\DIR.BBS matches both " + at("drive/Twin") + " and " +
                  at("drive/twin") + ", which differ only in letter case"},
      {.path = "C:\\SAME\\A.BBS",
       .fault = HostPath::kAmbiguous,
       .drive = 'C',
       .matches = {at("drive/same/A.Bbs"), at("drive/same/a.bbs")},
       .problem = "C:\\SAME\\A.BBS matches both " + at("drive/same/A.Bbs") + " and " +
                  at("drive/same/a.bbs") + ", which differ only in letter case"},
  };
  // The matches are compared in order, so they must come out sorted by byte value and not as the
  // folder lists them. Capitals sort first, which puts Twin before twin and A.Bbs before a.bbs.
  for (const Case& c : cases) {
    const HostPath h = map_cfg_path(c.path, drives);
    EXPECT_EQ(h.fault, c.fault) << c.path;
    EXPECT_EQ(h.drive, c.drive) << c.path;
    EXPECT_EQ(h.matches, c.matches) << c.path;
    EXPECT_EQ(host_path_problem(c.path, h), c.problem);
  }
  // The third spelling is added only after the loop, because it would turn the two matches
  // expected there into three. With three, the message drops "both" and separates the names with a
  // comma and "and". A.Bbs comes before A.bbS because 'B' is 66 and 'b' is 98.
  root.write("drive/same/A.bbS", "");
  EXPECT_EQ(host_path_problem("C:\\SAME\\A.BBS", map_cfg_path("C:\\SAME\\A.BBS", drives)),
            "C:\\SAME\\A.BBS matches " + at("drive/same/A.Bbs") + ", " +
                at("drive/same/A.bbS") + " and " + at("drive/same/a.bbs") +
                ", which differ only in letter case");
}

// Relative paths stay relative to the folder the program runs in.
TEST_F(DosPath, PathsWithoutADriveAreTakenFromTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is saved here and put back at the end.
  // Otherwise later tests would run inside this test's scratch folder.
  const std::string old = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(at("drive").c_str()), 0);
  // With no drive there is no folder to leave, so a leading ".." is kept and not refused. The case
  // built with substr(1) swaps the leading slash of a host path for a backslash, which must still
  // mean the root. At the root, ".." has nowhere to go and "/.." gives "/".
  struct Case {
    std::string path, host;
  } const cases[] = {
      {.path = "BBS\\DIR.BBS", .host = "BBS/DIR.BBS"},
      {.path = "bbs/mb.bbs", .host = "BBS/Mb.Bbs"},
      {.path = ".\\data\\X.DAT", .host = "data/x.dat"},
      {.path = "..\\drive\\DATA\\x.dat",
       .host = "../drive/data/x.dat"},  // no drive folder to stay in
      {.path = "\\" + at("drive/bbs/dir.bbs").substr(1),
       .host = at("drive/BBS/DIR.BBS")},  // from the root
      {.path = "/..", .host = "/"},
      {.path = "new.dat", .host = "new.dat"},
      {.path = ".", .host = "."},
  };
  // These checks are EXPECT and not ASSERT, so a failed case does not return from the test before
  // the folder is restored.
  for (const Case& c : cases) {
    const HostPath h = map_cfg_path(c.path, drives);
    EXPECT_EQ(h.fault, HostPath::kNone) << c.path;
    EXPECT_EQ(h.path, c.host) << c.path;
  }
  ASSERT_EQ(::chdir(old.c_str()), 0);
}

// With no drive set, paths are not rewritten at all: backslashes stay, and letter case is not
// matched. "1:\x" and ":x" pass too, since neither has a letter before the colon.
TEST(DosPathUnmapped, PathsAreTakenAsWrittenButDrivePathsAreRefused) {
  const DriveMap none;
  EXPECT_FALSE(none.active());
  for (const std::string p :
       {"dir.dat", "BBS\\DIR.BBS", "/srv/bbs/DIR.BBS", "1:\\x", ":x", ""}) {
    const HostPath h = map_cfg_path(p, none);
    EXPECT_EQ(h.fault, HostPath::kNone) << p;
    EXPECT_EQ(h.path, p);
  }
  const HostPath h = map_cfg_path("c:\\bbs\\dir.bbs", none);
  EXPECT_EQ(h.fault, HostPath::kNoDrive);
  EXPECT_EQ(host_path_problem("c:\\bbs\\dir.bbs", h),
            "c:\\bbs\\dir.bbs is a DOS path: set BBS_DRIVE_C to the folder of drive C:");
}

TEST(DriveMap, ReadsTheDriveVariables) {
  ::setenv("BBS_DRIVE_C", "/srv/bbs//", 1);
  ::setenv("BBS_DRIVE_Q", "", 1);  // set but empty: no folder
  ::setenv("bbs_drive_d", "/lower", 1);
  // The variables are removed right after this call, so the checks below must be answered from
  // what was read here and not from a later look at the environment.
  const DriveMap m = DriveMap::from_environment();
  ::unsetenv("BBS_DRIVE_C");
  ::unsetenv("BBS_DRIVE_Q");
  ::unsetenv("bbs_drive_d");
  EXPECT_TRUE(m.active());
  // Both trailing slashes of "/srv/bbs//" are dropped.
  EXPECT_EQ(m.folder('C'), "/srv/bbs");
  EXPECT_EQ(m.folder('c'), "/srv/bbs");
  EXPECT_EQ(m.folder('Q'), "");
  // The variable's name must be in capitals, so bbs_drive_d sets nothing.
  EXPECT_EQ(m.folder('D'), "");
  EXPECT_EQ(m.folder('1'), "");
  DriveMap root;
  root.set('z', "/");
  // Here the slash is the whole path, so it must survive the trimming of trailing slashes.
  EXPECT_EQ(root.folder('Z'), "/");
  EXPECT_EQ(path_drive("z:x"), 'Z');
  // Only a colon in second place makes a drive; 0 means there is none.
  EXPECT_EQ(path_drive("zz:x"), 0);
}

TEST_F(DosPath, LetterCaseMatchOfALinuxPath) {
  EXPECT_EQ(match_letter_case(at("drive/bbs/dir.bbs")).path, at("drive/BBS/DIR.BBS"));
  // A backslash is part of the name here.
  EXPECT_EQ(match_letter_case(at("drive/bbs\\dir.bbs")).path, at("drive/bbs\\dir.bbs"));
  EXPECT_EQ(match_letter_case(at("drive/same/A.BBS")).fault, HostPath::kAmbiguous);
  EXPECT_EQ(match_letter_case("").path, "");
}

TEST_F(DosPath, ConfigPathsMapWholeOrTheRunEnds) {
  Config cfg;
  cfg.dir_path = "C:\\BBS\\DIR.BBS";
  cfg.mb_path = "c:\\bbs\\mb.bbs";
  cfg.gm_path = "C:\\BBS\\GM.BBS";
  cfg.jnl_path = "D:\\JNL.BBS";  // not used: stays as written
  cfg.temp_path = "temp.tmp";    // maps to itself
  // Only the fields listed here are mapped, and they are rewritten in cfg itself. The file kind
  // beside each one names the file in an error report, and "mbsweep" is the program's name for the
  // message.
  const MappedNames moved = map_config_paths(cfg,
                                             {{&Config::dir_path, FileKind::kDir},
                                              {&Config::mb_path, FileKind::kMb},
                                              {&Config::gm_path, FileKind::kGm},
                                              {&Config::temp_path, FileKind::kTemp}},
                                             "mbsweep", drives);
  EXPECT_EQ(cfg.dir_path, at("drive/BBS/DIR.BBS"));
  EXPECT_EQ(cfg.mb_path, at("drive/BBS/Mb.Bbs"));
  EXPECT_EQ(cfg.gm_path, at("drive/BBS/GM.BBS"));
  EXPECT_EQ(cfg.jnl_path, "D:\\JNL.BBS");
  // What was moved is named both ways, by host path, as written or by value.
  EXPECT_EQ(moved.shown(at("drive/BBS/Mb.Bbs")),
            "c:\\bbs\\mb.bbs (" + at("drive/BBS/Mb.Bbs") + ")");
  EXPECT_EQ(moved.shown("C:\\BBS\\DIR.BBS"),
            "C:\\BBS\\DIR.BBS (" + at("drive/BBS/DIR.BBS") + ")");
  EXPECT_EQ(moved.value(11), "C:\\BBS\\GM.BBS (" + at("drive/BBS/GM.BBS") + ")");
  EXPECT_EQ(moved.value_of("C:\\BBS\\DIR.BBS"), 2u);
  // The rest as it is.
  EXPECT_EQ(moved.shown("temp.tmp"), "temp.tmp");
  // temp.tmp maps to itself, so it does not count as moved and has no text here.
  EXPECT_EQ(moved.value(12), "");
  // 0 means that no moved name matches; jnl_path was not in the list.
  EXPECT_EQ(moved.value_of("D:\\JNL.BBS"), 0u);

  // The first path refused in list order is the one reported. In the first case both wp and temp
  // would be refused, and the report names wp. Its expected text stops after "matches both "
  // because the names that follow contain the scratch folder.
  struct Case {
    std::string wp, temp;
    const char* err;
  } const cases[] = {
      {.wp = "C:\\SAME\\A.BBS",
       .temp = "D:\\T",
       .err =
           "\aFile I/O error:  mode: open file: wp\nAbort end. \nmblift: C:\\SAME\\A.BBS matches both "},
      {.wp = "C:\\BBS\\WP.BBS",
       .temp = "D:\\T",
       .err =
           "\aFile I/O error:  mode: open file: temp\nAbort end. \nmblift: D:\\T is a DOS path: set "
           "BBS_DRIVE_D to the folder of drive D:\n"},
      {.wp = "C:\\..\\WP.BBS",
       .temp = "t",
       .err =
           "\aFile I/O error:  mode: open file: wp\nAbort end. \nmblift: C:\\..\\WP.BBS leaves the "
           "folder of drive C: with ..\n"},
  };
  for (const Case& c : cases) {
    Config before;
    before.wp_path = c.wp;
    before.temp_path = c.temp;
    before.dir_path = "C:\\BBS\\DIR.BBS";
    Config after = before;
    try {
      map_config_paths(after,
                       {{&Config::dir_path, FileKind::kDir},
                        {&Config::wp_path, FileKind::kWp},
                        {&Config::temp_path, FileKind::kTemp}},
                       "mblift", drives);
      ADD_FAILURE() << c.wp << " was mapped";
    } catch (const UnmappedPath&) {
      // The exception is not passed on, so this call is made while it is still being handled.
      const Exit e = shared_exit({"mblift", "cfg.bbs"});
      EXPECT_EQ(e.code, 16);
      EXPECT_FALSE(e.to_out);
      // As end_run writes them: the report ends inside its line.
      const std::string err = e.text + "\n" + e.note + "\n";
      // Only as much of the report as the case spells out is compared.
      EXPECT_EQ(err.substr(0, std::string(c.err).size()), c.err);
      EXPECT_EQ(e.note.find('\n'), std::string::npos);
    }
    // dir_path is first in the list and would map without trouble, so writing each field as soon
    // as it is mapped would fail here.
    EXPECT_EQ(after.dir_path, before.dir_path);  // nothing of a refused mapping is kept
  }
}

}  // namespace
}  // namespace bbs
