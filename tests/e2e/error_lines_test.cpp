// End-to-end tests of the lines of the programs' own on standard error: the
// one after each fatal report, which names the file as opened and why it
// failed (for CFG.BBS the value, and where mbcheck can say more, how to run
// it), and the one that names a data file a run created because it was
// missing. The report itself comes first, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

// Passed as an environment entry with each run in this file, so all of them get the same value.
const std::string kNow = "BBS_TEST_NOW=250615120000";

// Builds the report that goes with exit code 16 for a failed open or read. The text ends in "Abort
// end. " with its blank and no newline, so a caller that expects more output after it has to add
// the newline itself, as no_cfg and the loop over the faults do. The two blanks after "error:" are
// part of the bytes compared.
std::string io_report(const std::string& op, const std::string& kind) {
  return "\aFile I/O error:  mode: " + op + " file: " + kind + "\nAbort end. ";
}
// Unlike io_report's text, this one ends its own line, so the line that follows needs no newline
// put before it.
const std::string kOverLength = "\aover length record CFG.BBS file\n";
// Fits only runs that read the configuration under its default name. Cases that name another file
// spell the hint out with that name.
const std::string kDetails = "; run mbcheck cfg.bbs for the details";

// A CFG.BBS of its first n value lines (after its comment line).
std::string first_values(size_t n) {
  // Works on the full text and cuts it, so the values kept are the same ones a sound configuration
  // has.
  const std::string all = cfg_text();
  // Steps over the comment line; at is now the start of value 1. With n = 0 the result is the
  // comment line alone.
  size_t at = all.find('\n') + 1;
  // Each round moves at to the start of the next line, so n = 14 keeps 15 lines. n must not exceed
  // the number of value lines: past the last newline find gives npos, and npos + 1 wraps round to
  // 0, the top of the text.
  for (size_t i = 0; i < n; ++i) at = all.find('\n', at) + 1;
  return all.substr(0, at);
}

// A 0.60 dir record holding message number `seqno`, its text in block 1.
Bytes dir6(const std::string& seqno) {
  // A record is 256 bytes, blank where nothing is set. Each replace below puts in as many
  // characters as it takes out, which keeps the size and the later offsets right.
  Bytes r(256, ' ');
  // The number stands at the left with blanks after it: "3" fills offset 0 and leaves 1 to 4
  // blank. It may have five characters at most, because offset 5 is overwritten next.
  r.replace(0, seqno.size(), seqno);
  r[5] = 'B';
  // Three fields of six characters side by side, at offsets 13, 19 and 25. "ALL" is filled up with
  // blanks to keep the other two in place.
  r.replace(13, 18, "ALL   QB2XYZQA1ABC");
  r.replace(31, 10, "9512312359");
  r[87] = '1';
  return r;
}
// Exactly one 128-byte block: 7 + 1 + 4 + 1 characters of text and the ^Z make 14, and 114 zero
// bytes fill the rest. A change to the text needs the count changed with it.
const Bytes kMb6 = "Subject\rtext\r\x1A" + Bytes(114, '\0');

// One row of the fault table: what to put in the folder, what to run, and what must come out. The
// rows use designated initializers, which have to follow the order of the members here, so moving
// a member means moving it in every row.
struct Fault {
  const char* name;
  // The program stands here by its bare name; run_fault turns it into a path.
  std::vector<std::string> argv;   // program and arguments
  // An empty optional and an empty string differ: std::nullopt leaves the file out, while ""
  // writes a file of no bytes, which opens but fails at the first value.
  std::optional<std::string> cfg;  // cfg.bbs; none when empty
  std::map<std::string, Bytes> files;
  std::vector<std::string> folders;  // where a file is expected; "|name": a FIFO
  // 16 for the configuration and the store's files, 1 for mblift's 0.60 files and nodeprep's
  // commands file.
  int code;
  std::string report;  // as the program always gave it
  bool report_on_out;  // mblift's reports on its 0.60 files
  std::string line;    // the line that follows it on standard error
};

// Sets up the folder d as the row says and runs the program in it. The caller owns d and can still
// look at the folder afterwards.
RunResult run_fault(const Fault& f, const ScratchDir& d) {
  if (f.cfg) d.write("cfg.bbs", *f.cfg);
  for (const auto& [name, content] : f.files) d.write(name, content);
  for (const auto& name : f.folders) {
    // The bar is only a mark and is cut off the name. Opening a FIFO for reading normally waits
    // for a writer, and there is none here, so a program that did not look at the kind of file
    // first would hang. EXPECT is used because gtest's ASSERT macros return without a value, which
    // this function cannot do.
    if (name.starts_with("|"))
      EXPECT_EQ(::mkfifo(d.file(name.substr(1)).c_str(), 0644), 0);
    else
      std::filesystem::create_directory(d.file(name));
  }
  // A copy, since the row is const and its bare program name has to be replaced.
  std::vector<std::string> argv = f.argv;
  argv[0] = bin(argv[0]);
  return run_program(argv, d.path(), "", {kNow});
}

// Each row brings about one failure and checks the exit code, the report and the line after it. A
// new fatal report needs a row here.
TEST(ErrorLines, EveryFatalReportIsFollowedByWhatFailedAndWhy) {
  // The sound configuration, for rows whose fault lies elsewhere or in a configuration named on
  // the command line.
  const std::string present = cfg_text();
  // mblift finds the 0.70 files there, so that it names none as created.
  const std::map<std::string, Bytes> store70 = {
      {"dir.dat", ""}, {"mb.dat", ""}, {"wp.dat", ""}};
  // Adds the empty 0.70 files to a row's own. A map's insert leaves keys that are already there
  // alone, so a row that gives its own dir.dat would keep it.
  auto with = [&](std::map<std::string, Bytes> more) {
    more.insert(store70.begin(), store70.end());
    return more;
  };
  // Reasons come from reason() with the errno value expected, not as fixed text. The hint to run
  // mbcheck belongs to rows where the configuration was opened but has a bad or missing value, or
  // where a store file it names fails; a configuration that cannot be opened gets none.
  const Fault cases[] = {
      // CFG.BBS
      {.name = "no CFG.BBS",
       .argv = {"mbsweep", "0"},
       .cfg = std::nullopt,
       .files = {},
       .folders = {},
       .code = 16,
       .report = io_report("open", "cfg"),
       .report_on_out = false,
       .line = "mbsweep: cfg.bbs: " + reason(ENOENT)},
      {.name = "the named CFG.BBS is a folder",
       .argv = {"nodeprep", "cmds.txt", "conf"},
       .cfg = present,
       .files = {{"cmds.txt", ""}},
       .folders = {"conf"},
       .code = 16,
       .report = io_report("open", "cfg"),
       .report_on_out = false,
       .line = "nodeprep: conf: " + reason(EISDIR)},
      {.name = "a path of 72 characters",
       .argv = {"mbsweep", "0"},
       .cfg = cfg_text({{2, std::string(72, 'd')}}),
       .files = {},
       .folders = {},
       .code = 16,
       .report = kOverLength,
       .report_on_out = false,
       .line = "mbsweep: cfg.bbs: value 2 (dir_path) is 72 characters, more than 64" +
               kDetails},
      {.name = "a call sign of 7 characters in the named CFG.BBS",
       .argv = {"mblift", "w", "old.wp", "my.cfg"},
       .cfg = present,
       .files = {{"my.cfg", cfg_text({{13, "QA1ABCD"}})}, {"old.wp", ""}},
       .folders = {},
       .code = 16,
       .report = kOverLength,
       .report_on_out = false,
       .line =
           "mblift: my.cfg: value 13 (bbs_call) is 7 characters, more than 6; run mbcheck my.cfg "
           "for the details"},
      {.name = "a CFG.BBS of 14 values",
       .argv = {"mbsweep", "W", "short.cfg"},
       .cfg = present,
       .files = {{"short.cfg", first_values(14)}},
       .folders = {},
       .code = 16,
       .report = io_report("read", "cfg"),
       .report_on_out = false,
       .line =
           "mbsweep: short.cfg: ends after value 14 (line14_text) of 24; run mbcheck short.cfg for "
           "the details"},
      // The command is one a shell takes back as it stands.
      {.name = "a short CFG.BBS whose name looks like an option and has a blank",
       .argv = {"mbsweep", "0", "-my cfg"},
       .cfg = present,
       .files = {{"-my cfg", first_values(3)}},
       .folders = {},
       .code = 16,
       .report = io_report("read", "cfg"),
       .report_on_out = false,
       .line =
           "mbsweep: -my cfg: ends after value 3 (dir2_path) of 24; run mbcheck -- '-my cfg' for "
           "the details"},
      {.name = "an empty CFG.BBS",
       .argv = {"nodeprep", "cmds.txt"},
       .cfg = "",
       .files = {{"cmds.txt", ""}},
       .folders = {},
       .code = 16,
       .report = io_report("read", "cfg"),
       .report_on_out = false,
       .line = "nodeprep: cfg.bbs: ends before value 1 (msg_path)" + kDetails},
      // The store
      {.name = "a folder where the dir file is expected",
       .argv = {"mbsweep", "0"},
       .cfg = present,
       .files = {},
       .folders = {"dir.dat"},
       .code = 16,
       .report = io_report("open", "dir"),
       .report_on_out = false,
       .line = "mbsweep: dir.dat: " + reason(EISDIR) + kDetails},
      {.name = "the WP file in a missing folder",
       .argv = {"mbsweep", "W"},
       .cfg = cfg_text({{5, "gone/wp.dat"}}),
       .files = {},
       .folders = {},
       .code = 16,
       .report = io_report("open", "wp"),
       .report_on_out = false,
       .line = "mbsweep: gone/wp.dat: " + reason(ENOENT) + kDetails},
      {.name = "a folder where the gm file is expected",
       .argv = {"mbsweep", "K"},
       .cfg = present,
       .files = {{"dir.dat", ""}},
       .folders = {"gm.txt"},
       .code = 16,
       .report = io_report("open", "gm"),
       .report_on_out = false,
       .line = "mbsweep: gm.txt: " + reason(EISDIR) + kDetails},
      {.name = "a FIFO where the gm file is expected",
       .argv = {"mbsweep", "K"},
       .cfg = present,
       .files = {{"dir.dat", ""}},
       .folders = {"|gm.txt"},
       .code = 16,
       .report = io_report("open", "gm"),
       .report_on_out = false,
       .line = "mbsweep: gm.txt: not a regular file" + kDetails},
      // mblift's 0.60 files
      {.name = "no 0.60 dir file",
       .argv = {"mblift", "old.dir", "old.mb"},
       .cfg = present,
       .files = with({}),
       .folders = {},
       .code = 1,
       .report = "\aopen error dir file\n",
       .report_on_out = true,
       .line = "mblift: old.dir: " + reason(ENOENT)},
      {.name = "no 0.60 mb file",
       .argv = {"mblift", "old.dir", "old.mb"},
       .cfg = present,
       .files = with({{"old.dir", ""}}),
       .folders = {},
       .code = 1,
       .report = "\aopen error mb file\n",
       .report_on_out = true,
       .line = "mblift: old.mb: " + reason(ENOENT)},
      {.name = "no 0.60 WP file",
       .argv = {"mblift", "w", "old.wp"},
       .cfg = present,
       .files = with({}),
       .folders = {},
       .code = 1,
       .report = "\aopen error WP file\n",
       .report_on_out = true,
       .line = "mblift: old.wp: " + reason(ENOENT)},
      {.name = "a folder where the 0.60 mb file is expected",
       .argv = {"mblift", "old.dir", "old.mb"},
       .cfg = present,
       .files = with({{"old.dir", dir6("1")}}),
       .folders = {"old.mb"},
       .code = 1,
       .report = "\aerror mb6\n",
       .report_on_out = false,
       .line = "mblift: old.mb: " + reason(EISDIR)},
      {.name = "a 0.60 record whose number is not its place",
       .argv = {"mblift", "old.dir", "old.mb"},
       .cfg = present,
       .files = with({{"old.dir", dir6("3")}, {"old.mb", kMb6}}),
       .folders = {},
       .code = 1,
       .report = "error:   ll:1    dir6:3\n",
       .report_on_out = true,
       .line = "mblift: old.dir: record 1 holds message number 3, not 1"},
      // nodeprep's commands file
      {.name = "no commands file",
       .argv = {"nodeprep", "cmds.txt"},
       .cfg = present,
       .files = {},
       .folders = {},
       .code = 1,
       .report = "\aCan't open TNC commands file\n",
       .report_on_out = false,
       .line = "nodeprep: cmds.txt: " + reason(ENOENT)},
      {.name = "a folder where the commands file is expected",
       .argv = {"nodeprep", "cmds"},
       .cfg = present,
       .files = {},
       .folders = {"cmds"},
       .code = 1,
       .report = "\aCan't open TNC commands file\n",
       .report_on_out = false,
       .line = "nodeprep: cmds: " + reason(EISDIR)},
      // It opens, but reading at offset 0 fails.
      {.name = "a commands file that cannot be read",
       .argv = {"nodeprep", "/proc/self/mem"},
       .cfg = present,
       .files = {},
       .folders = {},
       .code = 1,
       .report = "\aCan't read TNC commands file\n",
       .report_on_out = false,
       .line = "nodeprep: /proc/self/mem: " + reason(EIO)},
  };
  for (const Fault& f : cases) {
    SCOPED_TRACE(f.name);
    // A new folder for each row, so that files one run creates cannot change what the next one
    // finds.
    ScratchDir d;
    const RunResult r = run_fault(f, d);
    EXPECT_EQ(r.exit_code, f.code);
    // Standard output may hold other text before the report, so only its end is compared. Standard
    // error must be the one line and nothing else, which is why these rows supply the 0.70 files:
    // a "did not exist: created" line would break the match.
    if (f.report_on_out) {
      EXPECT_TRUE(r.out.ends_with(f.report)) << r.out;
      EXPECT_EQ(r.err, f.line + "\n");
    } else {
      // "Abort end. " ends inside its line: the line starts on the next.
      const std::string glue = f.report.ends_with("\n") ? "" : "\n";
      // For a missing cfg.bbs this gives "Abort end. ", a newline, then "mbsweep: cfg.bbs: " with
      // the reason. After kOverLength nothing is put between, as a second newline would show up as
      // an empty line.
      EXPECT_EQ(r.err, f.report + glue + f.line + "\n");
    }
  }
}

// Needs a file system that tells upper from lower case; on another one cfg.bbs would open and no
// run would fail. The command suggested is the one given, with the name found added as last
// argument and quoted where a shell needs it.
TEST(ErrorLines, ACfgBbsUnderOtherLetterCaseIsNamedWithTheCommandThatReadsIt) {
  const std::string no_cfg = io_report("open", "cfg") + "\n";
  // Starts with the colon so that each row can put its program's name in front.
  const std::string missing = ": cfg.bbs: " + reason(ENOENT);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    // A name that ends in "/" is made a folder instead of a file. Where two names match, the line
    // expected lists CFG.BBS before Cfg.bbs, which is their byte order, and uses the first in its
    // example.
    std::vector<std::string> cfgs;  // the files beside, each a CFG.BBS
    std::string line;               // the line after the report
  } const cases[] = {
      {.name = "mbsweep",
       .argv = {"mbsweep", "K"},
       .cfgs = {"CFG.BBS"},
       .line =
           "mbsweep" + missing + "; CFG.BBS is in this folder: run mbsweep K CFG.BBS"},
      {.name = "mblift, its file names as a shell takes them back",
       .argv = {"mblift", "old dir", "old.mb"},
       .cfgs = {"Cfg.Bbs"},
       .line = "mblift" + missing +
               "; Cfg.Bbs is in this folder: run mblift 'old dir' old.mb Cfg.Bbs"},
      {.name = "mblift w",
       .argv = {"mblift", "w", "old.wp"},
       .cfgs = {"CFG.BBS"},
       .line = "mblift" + missing +
               "; CFG.BBS is in this folder: run mblift w old.wp CFG.BBS"},
      {.name = "nodeprep",
       .argv = {"nodeprep", "cmds.txt"},
       .cfgs = {"CFG.bbs"},
       .line = "nodeprep" + missing +
               "; CFG.bbs is in this folder: run nodeprep cmds.txt CFG.bbs"},
      {.name = "two of them",
       .argv = {"mbsweep", "2"},
       .cfgs = {"CFG.BBS", "Cfg.bbs"},
       .line =
           "mbsweep" + missing +
           "; CFG.BBS and Cfg.bbs are in this folder: name the one to use, as in mbsweep "
           "2 CFG.BBS"},
      // A name the command line gives is taken as given.
      {.name = "named on the command line",
       .argv = {"mbsweep", "0", "cfg.bbs"},
       .cfgs = {"CFG.BBS"},
       .line = "mbsweep" + missing},
      {.name = "a folder of that name is no CFG.BBS",
       .argv = {"mbsweep", "0"},
       .cfgs = {"CFG.BBS/"},
       .line = "mbsweep" + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    for (const std::string& f : c.cfgs) {
      // The slash can stay on the path, since mkdir accepts one at the end.
      if (f.ends_with("/"))
        std::filesystem::create_directory(d.file(f));
      else
        d.write(f, cfg_text());
    }
    std::vector<std::string> argv = c.argv;
    argv[0] = bin(argv[0]);
    const RunResult r = run_program(argv, d.path(), "", {kNow});
    // The same code in every row: a name in other letter case only adds to the message. The
    // program does not go on with the file it found, though that file is a sound configuration.
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(r.err, no_cfg + c.line + "\n");
  }
}

// One row of the table of created files. As with Fault, the rows depend on the order of the
// members.
struct Made {
  const char* name;
  std::vector<std::string> argv;
  // Written with no content, inputs such as old.dir and gm.txt included.
  std::vector<std::string> present;  // data files there before the run
  int code;
  // Compared whole, so the lines must stand in the order in which the run creates the files,
  // followed by the summary or the fatal report.
  std::string err;                      // all of standard error
  std::vector<std::string> made;        // files there after it
  // Keyed by value number, as cfg_text takes it. It has a default and comes last, so that most
  // rows can leave it out.
  std::map<int, std::string> cfg = {};  // CFG.BBS values other than the test's
};

// Covers both directions: a file the run makes must be named, and one that was there, or that is
// missing but not made, must not be.
TEST(ErrorLines, ADataFileCreatedBecauseItWasMissingIsNamed) {
  // The two programs word this differently: mbsweep says "created empty", mblift only "created",
  // hence two helpers. Each line brings its newline, so that rows can simply join them.
  auto empty = [](const std::string& f) {
    return "mbsweep: " + f + " did not exist: created empty\n";
  };
  auto created = [](const std::string& f) {
    return "mblift: " + f + " did not exist: created\n";
  };
  // A completed run ends with its summary line.
  const std::string kEmptyMode2 =
      "mbsweep: mode 2: 0 killed records unlinked, 0 texts kept, 0 bytes reclaimed, 0 "
      "records archived, 0 dropped from dir2, no message left\n";
  // The rows for modes 1 and 2 all list dir.dat as present, because those modes refuse to start
  // without a dir file and exit with 1 before they create anything.
  const Made cases[] = {
      {.name = "mode 0 in a folder without a store",
       .argv = {"mbsweep", "0"},
       .present = {},
       .code = 0,
       .err = empty("dir.dat") + "mbsweep: mode 0: 0 killed records unlinked\n",
       .made = {"dir.dat"}},
      {.name = "mode K with its gm file",
       .argv = {"mbsweep", "K"},
       .present = {"gm.txt"},
       .code = 0,
       .err = empty("dir.dat") + "mbsweep: mode K: 0 of 0 messages marked K\n",
       .made = {"dir.dat"}},
      {.name = "mode W",
       .argv = {"mbsweep", "W"},
       .present = {},
       .code = 0,
       .err = empty("wp.dat") + "mbsweep: mode W: 0 deleted entries removed, 0 kept\n",
       .made = {"wp.dat"}},
      {.name = "mode 2 on a directory alone",
       .argv = {"mbsweep", "2"},
       .present = {"dir.dat"},
       .code = 0,
       .err = empty("mb.dat") + empty("dir2.dat") + empty("wp.dat") + kEmptyMode2,
       .made = {"mb.dat", "dir2.dat", "wp.dat"}},
      {.name = "mode 2 on a whole store",
       .argv = {"mbsweep", "2"},
       .present = {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"},
       .code = 0,
       .err = kEmptyMode2,
       .made = {}},
      // What was made before a failure is named before its report.
      {.name = "mode 1 stopped by its temp file",
       .argv = {"mbsweep", "1"},
       .present = {"dir.dat"},
       .code = 16,
       .err = empty("mb.dat") + io_report("open", "temp") +
              "\nmbsweep: gone/temp.tmp: " + reason(ENOENT) + "\n",
       .made = {"mb.dat"},
       .cfg = {{12, "gone/temp.tmp"}}},
      // A missing file that the run does not create is not named.
      {.name = "mode K without its gm file",
       .argv = {"mbsweep", "K"},
       .present = {},
       .code = 16,
       .err = io_report("open", "gm") + "\nmbsweep: gm.txt: " + reason(ENOENT) +
              kDetails + "\n",
       .made = {}},
      {.name = "a first conversion",
       .argv = {"mblift", "old.dir", "old.mb"},
       .present = {"old.dir", "old.mb"},
       .code = 0,
       .err = created("wp.dat") + created("dir.dat") + created("mb.dat") +
              "mblift: 0 messages converted, 0 refused, 0 White Pages entries learned\n",
       .made = {"wp.dat", "dir.dat", "mb.dat"}},
      {.name = "a first White Pages conversion",
       .argv = {"mblift", "w", "old.wp"},
       .present = {"old.wp"},
       .code = 0,
       .err = created("wp.dat") + "mblift: 0 White Pages entries converted, 0 refused\n",
       .made = {"wp.dat"}},
  };
  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    d.write("cfg.bbs", cfg_text(c.cfg));
    // Empty files are enough for modes 1 and 2: an empty dir is refused only while the mb file
    // holds bytes, and here that is empty or missing too.
    for (const std::string& f : c.present) d.write(f, "");
    std::vector<std::string> argv = c.argv;
    argv[0] = bin(argv[0]);
    const RunResult r = run_program(argv, d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    // An exact match also catches a line too many, such as one for a file that was already there.
    EXPECT_EQ(r.err, c.err);
    // No input holds any data, so a file made by the run must still be empty at its end, even
    // after a completed conversion. In the mode 1 row this also covers mb.dat, which stays behind
    // when the temp file cannot be opened.
    for (const std::string& f : c.made) EXPECT_EQ(d.read(f), "") << f;
  }
}

}  // namespace
}  // namespace bbs::test
