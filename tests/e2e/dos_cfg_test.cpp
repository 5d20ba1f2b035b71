// End-to-end runs on a store configured with the BBS's own CFG.BBS: DOS
// paths on drive C: (BBS_DRIVE_C), CR LF lines, host names in other letter
// case. Each run must give the same bytes as the same run on the same store
// configured with Linux paths; the paths that cannot be mapped must stop
// every program before it touches a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

namespace fs = std::filesystem;

const std::string kNow = "BBS_TEST_NOW=251215120000";
const std::string kSweepBanner =
    banner("TARVEN maintenance program",
           "Keeps the message directory, message base and White Pages tidy.");
const std::string kLiftBanner =
    banner("TARVEN  from 0.60 to 0.70 file converter",
           "Moves a 0.60 message store and White Pages into the 0.70 layout.");

// Names of the 12 path values as the BBS's CFG.BBS has them, under C:\BBS.
const char* const kDosNames[12] = {"MSG.BBS",  "DIR.BBS", "DIR2.BBS", "MB.BBS",
                                   "WP.BBS",   "JNL.BBS", "BID.BBS",  "HELP.BBS",
                                   "INFO.BBS", "FWD.BBS", "GM.BBS",   "TEMP.TMP"};
// Lines 13 to 24 of the sample's CFG.BBS.
const std::vector<std::string> kOtherValues = {"QA1ABC", "QA1ABC.#13.JPN.AS",
                                               "QA1ABC", "sysop",
                                               "-9",     "0",
                                               "6",      "0",
                                               "0",      "TSM",
                                               "ABS",    ""};

// CFG.BBS as the DOS BBS writes it: drive paths in capitals, CR LF, ^Z.
std::string dos_cfg(const std::map<int, std::string>& paths = {}) {
  std::string out;
  for (int i = 0; i < 12; ++i) {
    const auto p = paths.find(i + 1);
    out +=
        (p != paths.end() ? p->second : std::string("C:\\BBS\\") + kDosNames[i]) + "\r\n";
  }
  for (const std::string& v : kOtherValues) out += v + "\r\n";
  return out + "\x1A";
}

// Where the store lies on the host: the folder that is C:\BBS, and the host
// names of the files that exist before the first run. The others (dir2 in
// the mixed case, the temp file) are made by the runs.
struct Layout {
  const char* name;
  std::string bbs;
  std::map<std::string, std::string> host;  // DOS name to host name
  std::string host_name(const std::string& dos) const {
    const auto h = host.find(dos);
    return h == host.end() ? dos : h->second;
  }
};
const Layout kLower = {"lower case",
                       "bbs",
                       {{"DIR.BBS", "dir.bbs"},
                        {"DIR2.BBS", "dir2.bbs"},
                        {"MB.BBS", "mb.bbs"},
                        {"WP.BBS", "wp.bbs"},
                        {"GM.BBS", "gm.bbs"}}};
const Layout kMixed = {"mixed case",
                       "Bbs",
                       {{"DIR.BBS", "Dir.bbs"},
                        {"MB.BBS", "MB.bbs"},
                        {"WP.BBS", "wp.BBS"},
                        {"GM.BBS", "GM.BBS"}}};

// The same store configured with Linux paths: the host names, relative to
// the BBS folder, LF lines.
std::string linux_cfg(const Layout& l) {
  std::string out;
  for (const char* name : kDosNames) out += l.host_name(name) + "\n";
  for (const std::string& v : kOtherValues) out += v + "\n";
  return out;
}

// The 0.60 sample set that mblift converts, and its gm rules.
struct Sample {
  Bytes dir6, mb6, wp6, gm;
};
const Sample& sample() {
  static const Sample s = [] {
    ScratchDir d;
    const RunResult r = run_program({bin("mksample60"), "."}, d.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Sample{d.read("dir6.dat"), d.read("mb6.dat"), d.read("wp6.dat"),
                  d.read("gm.txt")};
  }();
  return s;
}

// A scratch folder holding drive C: with the store of a layout in it; the
// programs run in the BBS folder.
class Store {
 public:
  Store(const Layout& l, const std::string& cfg) : layout_(l) {
    fs::create_directories(bbs());
    for (const auto& [dos, host] : l.host)
      write_file(bbs() + "/" + host, dos == "GM.BBS" ? sample().gm : "");
    write_file(bbs() + "/dir6.dat", sample().dir6);
    write_file(bbs() + "/mb6.dat", sample().mb6);
    write_file(bbs() + "/wp6.dat", sample().wp6);
    write_file(bbs() + "/CFG.BBS", cfg);
  }
  std::string drive() const { return root_.file("drive"); }
  std::string bbs() const { return drive() + "/" + layout_.bbs; }

  RunResult run(const std::string& prog, const std::vector<std::string>& args,
                bool mapped) const {
    std::vector<std::string> argv = {bin(prog)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {kNow};
    if (mapped) env.push_back("BBS_DRIVE_C=" + drive());
    return run_program(argv, bbs(), "", env);
  }

  // Every folder and file under the drive but CFG.BBS: name and content.
  std::map<std::string, Bytes> tree() const {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(drive())) {
      const std::string name = fs::relative(e.path(), drive()).string();
      if (name == layout_.bbs + "/CFG.BBS") continue;
      files[name] = e.is_directory() ? "<folder>" : read_file(e.path().string());
    }
    return files;
  }

 private:
  const Layout& layout_;
  ScratchDir root_;
};

// The text with every Linux name replaced by the DOS path of the same file,
// as mbcheck names the files it checks.
std::string as_dos_names(const std::string& text, const Layout& l) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool renamed = false;
    for (const char* dos : kDosNames) {
      const std::string host = l.host_name(dos);
      if (text.compare(i, host.size(), host) == 0) {
        out += std::string("C:\\BBS\\") + dos;
        i += host.size();
        renamed = true;
        break;
      }
    }
    if (!renamed) out += text[i++];
  }
  return out;
}

struct Step {
  std::string prog;
  std::vector<std::string> args;
};

TEST(DosCfg, ConvertsSweepsAndChecksAsWithLinuxPaths) {
  const Step steps[] = {
      {.prog = "mblift", .args = {"w", "wp6.dat", "CFG.BBS"}},
      {.prog = "mblift", .args = {"dir6.dat", "mb6.dat", "CFG.BBS"}},
      {.prog = "mbcheck", .args = {"--kill-preview", "CFG.BBS"}},
      {.prog = "mbsweep", .args = {"K", "CFG.BBS"}},
      {.prog = "mbsweep", .args = {"1", "CFG.BBS"}},
      {.prog = "mbsweep", .args = {"2", "CFG.BBS"}},
      {.prog = "mbsweep", .args = {"W", "CFG.BBS"}},
      {.prog = "mbcheck", .args = {"CFG.BBS"}},
  };
  for (const Layout* l : {&kLower, &kMixed}) {
    const Store linux_paths(*l, linux_cfg(*l));
    const Store dos_paths(*l, dos_cfg());
    for (const Step& s : steps) {
      const std::string what = std::string(l->name) + ": " + s.prog + " " + s.args[0];
      RunResult want = linux_paths.run(s.prog, s.args, false);
      RunResult got = dos_paths.run(s.prog, s.args, true);
      // A file the run creates is named as written and where the drive
      // mapping put it.
      for (const char* dos : kDosNames) {
        const std::string both = std::string("C:\\BBS\\") + dos + " (" + dos_paths.bbs() +
                                 "/" + l->host_name(dos) + ")";
        for (size_t at; (at = got.err.find(both)) != std::string::npos;)
          got.err.replace(at, both.size(), l->host_name(dos));
      }
      ASSERT_LE(want.exit_code, 1) << what << "\n" << want.out << want.err;
      if (s.prog == "mbcheck") want.out = as_dos_names(want.out, *l);
      EXPECT_EQ(got.exit_code, want.exit_code) << what;
      EXPECT_EQ(got.out, want.out) << what;
      EXPECT_EQ(got.err, want.err) << what;
      EXPECT_EQ(dos_paths.tree(), linux_paths.tree()) << what;
    }
    // The runs did their work: mode K marked messages, which mode 2 moved
    // to the dir2 file it made or kept, under the name as written.
    const auto files = dos_paths.tree();
    const auto dir2 = files.find(l->bbs + "/" + l->host_name("DIR2.BBS"));
    ASSERT_NE(dir2, files.end()) << l->name;
    EXPECT_GT(dir2->second.size(), 0u) << l->name;
    EXPECT_EQ(files.count(l->bbs + "/TEMP.TMP"), 0u) << l->name;  // renamed into place
  }
}

// The report of a failed open of a file, exactly as the programs give it.
std::string open_report(const std::string& kind) {
  return "\aFile I/O error:  mode: open file: " + kind + "\nAbort end. ";
}

TEST(DosCfg, UnmappedDrivePathsAreRefused) {
  const Store store(kLower, dos_cfg());
  const auto before = store.tree();
  const std::string dos_path =
      ": C:\\BBS\\DIR.BBS is a DOS path: set BBS_DRIVE_C to the folder of drive C:\n";
  struct Case {
    std::string prog;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } const cases[] = {
      {.prog = "mbsweep",
       .args = {"0", "CFG.BBS"},
       .code = 16,
       .out = kSweepBanner + "Reading file.\n",
       .err = open_report("dir") + "\nmbsweep" + dos_path},
      {.prog = "mbsweep",
       .args = {"1", "CFG.BBS"},
       .code = 16,
       .out = kSweepBanner + "Reading file.\n",
       .err = open_report("dir") + "\nmbsweep" + dos_path},
      {.prog = "mbsweep",
       .args = {"2", "CFG.BBS"},
       .code = 16,
       .out = kSweepBanner + "Reading file.\n",
       .err = open_report("dir") + "\nmbsweep" + dos_path},
      {.prog = "mbsweep",
       .args = {"k", "CFG.BBS"},
       .code = 16,
       .out = kSweepBanner + "Reading file.\n",
       .err = open_report("dir") + "\nmbsweep" + dos_path},
      {.prog = "mbsweep",
       .args = {"W", "CFG.BBS"},
       .code = 16,
       .out = kSweepBanner + "Reading file.\n",
       .err = open_report("dir") + "\nmbsweep" + dos_path},
      // The mode is checked first, as before any file is opened.
      {.prog = "mbsweep",
       .args = {"X", "CFG.BBS"},
       .code = 1,
       .out = kSweepBanner + "Reading file.\n\acommand error",
       .err = "mbsweep: \"X\": not a mode: it must start with 0, 1, 2, K or W\n"},
      {.prog = "mblift",
       .args = {"dir6.dat", "mb6.dat", "CFG.BBS"},
       .code = 16,
       .out = kLiftBanner + "Reading file.\nMake dir & mb\n",
       .err = open_report("dir") + "\nmblift" + dos_path},
      {.prog = "mblift",
       .args = {"w", "wp6.dat", "CFG.BBS"},
       .code = 16,
       .out = kLiftBanner + "Reading file.\nMake WP\n",
       .err =
           open_report("wp") +
           "\nmblift: C:\\BBS\\WP.BBS is a DOS path: set BBS_DRIVE_C to the folder of drive C:\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = store.run(c.prog, c.args, false);
    EXPECT_EQ(r.exit_code, c.code) << c.prog << " " << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.prog << " " << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.prog << " " << c.args[0];
    EXPECT_EQ(store.tree(), before) << c.prog << " " << c.args[0];
  }

  // The report is the very one a failed open of that file gives.
  const Store missing(kLower, linux_cfg(kLower));
  write_file(missing.bbs() + "/CFG.BBS",
             cfg_text({{2, "nowhere/dir.bbs"}, {5, "nowhere/wp.bbs"}}));
  const std::string why =
      ": " + reason(ENOENT) + "; run mbcheck CFG.BBS for the details\n";
  EXPECT_EQ(missing.run("mbsweep", {"0", "CFG.BBS"}, false).err,
            open_report("dir") + "\nmbsweep: nowhere/dir.bbs" + why);
  EXPECT_EQ(missing.run("mblift", {"w", "wp6.dat", "CFG.BBS"}, false).err,
            open_report("wp") + "\nmblift: nowhere/wp.bbs" + why);

  // A drive with no folder is refused while another drive has one.
  const RunResult r = store.run("mbsweep", {"1", "CFG.BBS"}, false);
  const RunResult other = run_program({bin("mbsweep"), "1", "CFG.BBS"}, store.bbs(), "",
                                      {kNow, "BBS_DRIVE_D=" + store.drive()});
  EXPECT_EQ(other.exit_code, 16);
  EXPECT_EQ(other.err, r.err);
  EXPECT_EQ(store.tree(), before);

  // mbcheck: one finding for the file, the lines and the variable to set.
  const RunResult check = store.run("mbcheck", {"CFG.BBS"}, false);
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(
      check.out.substr(0, check.out.find("summary:")),
      "CFG.BBS:1: DOS paths on lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 and 12 (values "
      "1 msg_path, 2 dir_path, 3 dir2_path, 4 mb_path, 5 wp_path, 6 jnl_path, 7 bid_path, "
      "8 help_path, 9 info_path, 10 fwd_path, 11 gm_path and 12 temp_path): set "
      "BBS_DRIVE_C to the folder of drive C:\n");
}

TEST(DosCfg, MbcheckNamesAMissingFileWithItsHostPath) {
  const Store store(kLower, dos_cfg());
  fs::remove(store.bbs() + "/gm.bbs");
  const RunResult r = store.run("mbcheck", {"CFG.BBS"}, true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("summary:")),
            "CFG.BBS:11: value 11 (gm_path): \"C:\\BBS\\GM.BBS\" (" + store.bbs() +
                "/GM.BBS) does not exist\n");
}

// The lines of the programs' own after a report name a file that the
// drive mapping moved as CFG.BBS writes it and where it is on this host;
// the report itself stays as it is.
TEST(DosCfg, NotesNameAMappedFileAsWrittenAndOnTheHost) {
  struct Case {
    const char* name;
    std::map<int, std::string> paths = {};  // CFG.BBS values other than dos_cfg()'s
    std::function<void(const Store&)> setup = {};
    std::vector<std::string> args;
    int code;
    std::string err;  // "@" stands for the BBS folder on the host
  };
  const Case cases[] = {
      {.name = "no dir file for a compaction",
       .setup = [](const Store& s) { fs::remove(s.bbs() + "/dir.bbs"); },
       .args = {"mbsweep", "1", "CFG.BBS"},
       .code = 1,
       .err = "\adir file (CFG.BBS value 2) does not exist\nmbsweep: dir file (CFG.BBS "
              "value 2): C:\\BBS\\DIR.BBS (@/DIR.BBS)\n"},
      {.name = "the temp file is the mb file under another spelling",
       .paths = {{12, "c:\\bbs\\mb.bbs"}},
       .args = {"mbsweep", "1", "CFG.BBS"},
       .code = 1,
       .err =
           "\atemp file (CFG.BBS value 12) is the mb file (value 4)\nmbsweep: temp file "
           "(CFG.BBS value 12): c:\\bbs\\mb.bbs (@/mb.bbs); mb file (CFG.BBS value 4): "
           "C:\\BBS\\MB.BBS (@/mb.bbs)\n"},
      {.name = "a folder where the dir file is expected",
       .setup =
           [](const Store& s) {
             fs::remove(s.bbs() + "/dir.bbs");
             fs::create_directory(s.bbs() + "/dir.bbs");
           },
       .args = {"mbsweep", "0", "CFG.BBS"},
       .code = 16,
       .err = open_report("dir") + "\nmbsweep: C:\\BBS\\DIR.BBS (@/dir.bbs): " +
              reason(EISDIR) + "; run mbcheck CFG.BBS for the details\n"},
      {.name = "a data file that a conversion creates",
       .setup = [](const Store& s) { fs::remove(s.bbs() + "/wp.bbs"); },
       .args = {"mblift", "w", "wp6.dat", "CFG.BBS"},
       .code = 0,
       .err =
           "mblift: C:\\BBS\\WP.BBS (@/WP.BBS) did not exist: created\nmblift: 3 White "
           "Pages entries converted, 0 refused\n"},
  };
  for (const Case& c : cases) {
    const Store store(kLower, dos_cfg(c.paths));
    if (c.setup) c.setup(store);
    const RunResult r = store.run(
        c.args[0], std::vector<std::string>(c.args.begin() + 1, c.args.end()), true);
    std::string err = c.err;
    for (size_t at; (at = err.find('@')) != std::string::npos;)
      err.replace(at, 1, store.bbs());
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    EXPECT_EQ(r.err, err) << c.name;
  }

  // The store lock's holder, named by the dir file as written.
  const Store store(kLower, dos_cfg());
  Holder sweeper(Holder::kExclusiveLock, store.bbs(), "mbsweep");
  ASSERT_TRUE(sweeper.ok());
  const RunResult r = store.run("mbsweep", {"0", "CFG.BBS"}, true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\astore in use: C:\\BBS\\DIR.BBS is locked by mbsweep (pid " +
                       std::to_string(sweeper.pid()) +
                       ")\nmbsweep: dir file (CFG.BBS value 2): C:\\BBS\\DIR.BBS (" +
                       store.bbs() + "/dir.bbs)\n");
}

TEST(DosCfg, AmbiguousNamesAndPathsOutOfTheDriveAreRefused) {
  struct Case {
    const char* name;
    std::map<int, std::string> paths;
    std::vector<std::string> twins;  // made beside the layout's files
    std::string prog;
    std::vector<std::string> args;
    std::string out;
    std::string kind;  // of the report
    std::string problem;
    unsigned line;  // of the mbcheck finding
    std::string field, code;
  };
  const std::string sweep_out = kSweepBanner + "Reading file.\n";
  const Case cases[] = {
      {.name = "two files",
       .paths = {},
       .twins = {"bbs/DIR.bbs"},
       .prog = "mbsweep",
       .args = {"1", "CFG.BBS"},
       .out = sweep_out,
       .kind = "dir",
       .problem =
           "C:\\BBS\\DIR.BBS matches both @/bbs/DIR.bbs and @/bbs/dir.bbs, which differ only in "
           "letter case",
       .line = 2,
       .field = "dir_path",
       .code = "ambiguous-name"},
      {.name = "two folders",
       .paths = {},
       .twins = {"Bbs/"},
       .prog = "mblift",
       .args = {"dir6.dat", "mb6.dat", "CFG.BBS"},
       .out = kLiftBanner + "Reading file.\nMake dir & mb\n",
       .kind = "dir",
       .problem =
           "C:\\BBS\\DIR.BBS matches both @/Bbs and @/bbs, which differ only in letter case",
       .line = 2,
       .field = "dir_path",
       .code = "ambiguous-name"},
      {.name = "temp above the drive",
       .paths = {{12, "C:\\BBS\\..\\..\\TEMP.TMP"}},
       .twins = {},
       .prog = "mbsweep",
       .args = {"2", "CFG.BBS"},
       .out = sweep_out,
       .kind = "temp",
       .problem = "C:\\BBS\\..\\..\\TEMP.TMP leaves the folder of drive C: with ..",
       .line = 12,
       .field = "temp_path",
       .code = "outside-drive"},
      {.name = "WP above the drive",
       .paths = {{5, "C:..\\WP.BBS"}},
       .twins = {},
       .prog = "mblift",
       .args = {"w", "wp6.dat", "CFG.BBS"},
       .out = kLiftBanner + "Reading file.\nMake WP\n",
       .kind = "wp",
       .problem = "C:..\\WP.BBS leaves the folder of drive C: with ..",
       .line = 5,
       .field = "wp_path",
       .code = "outside-drive"},
  };
  for (const Case& c : cases) {
    const Store store(kLower, dos_cfg(c.paths));
    for (const std::string& t : c.twins) {
      if (t.back() == '/')
        fs::create_directories(store.drive() + "/" + t);
      else
        write_file(store.drive() + "/" + t, "twin");
    }
    std::string problem = c.problem;
    for (size_t at; (at = problem.find('@')) != std::string::npos;)
      problem.replace(at, 1, store.drive());
    const auto before = store.tree();

    const RunResult r = store.run(c.prog, c.args, true);
    EXPECT_EQ(r.exit_code, 16) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, open_report(c.kind) + "\n" + c.prog + ": " + problem + "\n")
        << c.name;
    EXPECT_EQ(store.tree(), before) << c.name;

    const RunResult check = store.run("mbcheck", {"CFG.BBS"}, true);
    EXPECT_EQ(check.exit_code, 1) << c.name;
    // No comment lines: value n stands on line n.
    EXPECT_NE(
        check.out.find("CFG.BBS:" + std::to_string(c.line) + ": value " +
                       std::to_string(c.line) + " (" + c.field + "): " + problem + "\n"),
        std::string::npos)
        << c.name << "\n"
        << check.out;
    EXPECT_NE(store.run("mbcheck", {"--json", "CFG.BBS"}, true)
                  .out.find("\"code\": \"" + c.code + "\""),
              std::string::npos)
        << c.name;
    EXPECT_EQ(store.tree(), before) << c.name;
  }
}

}  // namespace
}  // namespace bbs::test
