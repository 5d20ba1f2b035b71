// End-to-end tests of the read-only store checker: a sound store, every kind
// of seeded fault, the store after mbsweep's passes, and the kill preview
// against what mbsweep mode K then really marks on a copy of the store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "switch_fixture.h"
#include "testutil.h"

namespace bbs::test {
namespace {

// Every run sees the same "now": 15 June 2025, noon.
const std::vector<std::string> kNow = {"BBS_TEST_NOW=250615120000"};

// A store whose files agree with each other: `texts` back to back in the
// mb file, one live record per text with the links a kill-flag pass sets,
// two White Pages entries and one old record in dir2.
struct StoreFiles {
  // The lengths matter to the cases below: 32, 13 and 7 bytes, each followed by one ^Z in the mb
  // file, so the texts start at 0, 33 and 47 and the file holds 55 bytes. Expected findings quote
  // offsets such as 50 and 54 that follow from these lengths, so a changed text needs changed
  // expectations.
  std::vector<std::string> texts = {"R:250601/1200Z @:QA1ABC\r\nhello\r\n",
                                    "second text\r\n", "third\r\n"};
  std::vector<DirRecord> dir;
  std::vector<WpRecord> wp;
  std::vector<DirRecord> dir2;
  Bytes mb;
  // Written after the whole records, so a tail leaves the file length off a multiple of the record
  // size, which is 256 bytes for dir and dir2 and 128 for wp. A tail as long as a record would
  // count as one more record instead.
  Bytes dir_tail, dir2_tail, wp_tail;  // partial trailing records
  std::map<std::string, Bytes> extra;  // further files, such as work files
  std::string gm = "; kill rules\nA0100       >*\n";

  // Builds the sound state once. Tests then change single members, and nothing is recomputed: a
  // new offset or size in dir leaves mb as it was, which is how a case makes the two files
  // disagree.
  StoreFiles() {
    uint32_t offset = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Message numbers equal the 1-based record positions. The White Pages entries below and the
      // link values that the cases expect count on that.
      const auto n = static_cast<uint16_t>(i + 1);
      dir.push_back(make_dir(n, offset, static_cast<uint16_t>(texts[i].size())));
      mb += texts[i] + "\x1A";
      // The extra byte is the ^Z that ends each text; without it every later record would point
      // one byte too early.
      offset += static_cast<uint32_t>(texts[i].size() + 1);
    }
    // The first text opens with a 25-byte R: line that is not part of the body, so the body is the
    // 7 bytes "hello\r\n" out of 32.
    dir[0].set_body_size(7);
    // Both message numbers lie within the three dir records; 4 would already be a finding.
    wp = {entry("QC3DEF", 1), entry("QB2XYZ", 3)};
    // Number 0 marks a removed record. Its removal date, 1 January 2024, lies before the cut-off
    // of 15 March 2025, so unless a test replaces dir2 the summary counts one dir2 record to drop.
    DirRecord old = make_dir(0, 0, 0);
    old.set_date(dir_off::r_date, {24, 1, 1});
    dir2 = {old};
  }

  // The call must be at least six characters long, because exactly six are copied and no
  // terminator is written. Blank flags make a live entry; JsonReport puts a D in the first flag to
  // get a deleted one.
  static WpRecord entry(const char* call, uint16_t msg) {
    WpRecord w;
    std::memcpy(w.chars(wp_off::call), call, 6);
    std::memset(w.chars(wp_off::flags), ' ', 5);
    w.set_u16(wp_off::msg_ptr_1, msg);
    w.set_u16(wp_off::msg_ptr_3, 1);
    return w;
  }

  // Writes the members as they stand at the time of the call, so changes must come first. The
  // CFG.BBS text is a parameter of its own because many cases break only that file and leave the
  // data files sound.
  void write_to(const ScratchDir& d, const std::string& cfg = cfg_text()) const {
    d.write("cfg.bbs", cfg);
    d.write("dir.dat", records(dir) + dir_tail);
    d.write("mb.dat", mb);
    d.write("wp.dat", records(wp) + wp_tail);
    d.write("dir2.dat", records(dir2) + dir2_tail);
    d.write("gm.txt", gm);
    for (const auto& [name, content] : extra) d.write(name, content);
  }
};

RunResult run(const std::string& prog, const ScratchDir& d,
              const std::vector<std::string>& args) {
  std::vector<std::string> argv = {bin(prog)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, d.path(), "", kNow);
}
RunResult check(const ScratchDir& d, const std::vector<std::string>& args = {}) {
  return run("mbcheck", d, args);
}

// Every file of a folder, name to content.
std::map<std::string, Bytes> snapshot(const ScratchDir& d) {
  // Compares names as well as contents, so a file that was created or removed shows up just like
  // one that was rewritten. It reads the top folder only and expects plain files in it.
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    files[e.path().filename().string()] = read_file(e.path().string());
  return files;
}

// Compares the whole report, so a change of wording or of a count fails here first. The cut-off
// shown is three months before kNow.
TEST(Mbcheck, SoundStoreExitsZeroAndTouchesNothing) {
  ScratchDir d;
  StoreFiles s;
  s.write_to(d);
  std::filesystem::remove(d.file("dir2.dat"));  // mode 2 makes it when needed
  // Taken after dir2.dat is gone, so the last check also proves that mbcheck did not create it
  // again.
  const auto before = snapshot(d);

  RunResult r = check(d);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "summary:\n"
            "  messages: 3 live, 0 killed, 0 removed (3 dir records)\n"
            "  mb text: " +
                std::to_string(s.mb.size()) + " bytes in use, 0 reclaimable by mode 1 (" +
                std::to_string(s.mb.size()) +
                " bytes in the file)\n"
                "  mode 2 today: 0 records to archive, 0 of 0 dir2 records to drop "
                "(cut-off 2025-03-15T12:00:00)\n"
                "  white pages: 2 live, 0 deleted\n"
                "no problems found\n");
  // The second run takes the other output path, with the preview, JSON and a named CFG.BBS, before
  // the folder is compared. The one snapshot thus covers both runs.
  EXPECT_EQ(check(d, {"--kill-preview", "--json", "cfg.bbs"}).exit_code, 0);
  EXPECT_EQ(snapshot(d), before);  // nothing written, nothing created
}

// Table-driven: each case breaks one thing in a fresh sound store and lists all the findings that
// must follow. A fault can lead to several findings, and the list also proves that no others
// appear.
TEST(Mbcheck, EachSeededFaultIsNamed) {
  using Mutate = std::function<void(StoreFiles&, std::string & cfg)>;
  struct Case {
    const char* name;
    Mutate mutate;
    // Each entry is compared as a prefix, so a case may stop before the part of the message it
    // does not care about. The number of findings must match exactly.
    std::vector<std::string> lines;  // each finding's line starts so, in order
    std::string code;                // the first finding's code
    // A note leaves the exit code at 0 and "sound" true, and the closing line counts it apart from
    // the problems.
    bool note = false;               // information only: the store is sound
  };
  const Case cases[] = {
      {.name = "partial dir record",
       .mutate = [](StoreFiles& s, std::string&) { s.dir_tail = Bytes(100, 'p'); },
       .lines = {"dir.dat: record 4: partial trailing record of 100 bytes (256 needed)"},
       .code = "partial-record"},
      {.name = "partial dir2 record",
       .mutate = [](StoreFiles& s, std::string&) { s.dir2_tail = "tail"; },
       .lines = {"dir2.dat: record 2: partial trailing record of 4 bytes"},
       .code = "partial-record"},
      {.name = "partial WP record",
       .mutate = [](StoreFiles& s, std::string&) { s.wp_tail = Bytes(127, 'w'); },
       .lines = {"wp.dat: record 3: partial trailing record of 127 bytes (128 needed)"},
       .code = "partial-record"},
      {.name = "text outside mb",
       .mutate = [](StoreFiles& s, std::string&) { s.dir[1].set_text_offset(5000); },
       .lines =
           {"cfg.bbs:5: value 4 (mb_path): mb file (CFG.BBS value 4) holds 55 bytes, "
            "but the text of record 2 of the dir file starts at byte 5000; check value "
            "4; mbsweep 1 and 2 refuse to run (exit 1)",
            "dir.dat: record 2: text_offset: text_offset 5000 is not inside mb.dat"},
       .code = "text-outside-mb"},
      {.name = "text_size too small",
       .mutate = [](StoreFiles& s, std::string&) { s.dir[2].set_text_size(3); },
       .lines =
           {"dir.dat: record 3: body_size: body_size 7 is greater than text_size 3",
            "dir.dat: record 3: text_size: no ^Z right after the text at offset 50 of mb.dat; "
            "the next ^Z is at offset 54"},
       .code = "body-size"},
      {.name = "text holds a ^Z",
       .mutate = [](StoreFiles& s, std::string&) { s.dir[1].set_text_size(20); },
       .lines = {"dir.dat: record 2: text_size: the text holds a ^Z"},
       .code = "eot-inside-text"},
      {.name = "text runs past the end",
       .mutate =
           [](StoreFiles& s, std::string&) {
             // With its last ^Z gone the file is 54 bytes long, and the text claimed at offset 47
             // with 30 bytes would end at 77. The text therefore runs past the end, though its
             // start is still inside the file.
             s.mb.pop_back();
             s.dir[2].set_text_size(30);
           },
       .lines = {"dir.dat: record 3: text_size: the text (offset"},
       .code = "text-past-end"},
      {.name = "body_size above text_size",
       .mutate = [](StoreFiles& s, std::string&) { s.dir[2].set_body_size(8); },
       .lines = {"dir.dat: record 3: body_size: body_size 8 is greater than text_size 7"},
       .code = "body-size"},
      {.name = "stale next link",
       .mutate = [](StoreFiles& s, std::string&) { s.dir[0].set_next(3); },
       .lines = {"dir.dat: record 1: next: next is 3; a kill-flag pass sets 2"},
       .code = "link-next"},
      {.name = "stale links after a removal",
       .mutate = [](StoreFiles& s, std::string&) { s.dir[1].set_number(0); },
       .lines = {"dir.dat: record 1: next: next is 2; a kill-flag pass sets 3",
                 "dir.dat: record 3: prev: prev is 2; a kill-flag pass sets 1"},
       .code = "link-next"},
      {.name = "killed record awaiting a pass",
       .mutate = [](StoreFiles& s,
                    std::string&) { s.dir[1].bytes[dir_off::status] = 'K'; },
       .lines = {"dir.dat: record 2: status: message 2 is marked K"},
       .code = "killed",
       .note = true},
      {.name = "WP number beyond the directory",
       .mutate = [](StoreFiles& s,
                    std::string&) { s.wp[1].set_u16(wp_off::msg_ptr_2, 4); },
       .lines =
           {"wp.dat: record 2: msg_ptr_2: message number 4 is beyond the directory (3 records)"},
       .code = "msg-number"},
      {.name = "two live WP entries for a call",
       .mutate = [](StoreFiles& s,
                    std::string&) { s.wp.push_back(StoreFiles::entry("QC3DEF", 2)); },
       .lines =
           {"wp.dat: record 3: call: a second live entry for call \"QC3DEF\" (the first is record 1)"},
       .code = "duplicate-call"},
      {.name = "switch marker that cannot be read",
       .mutate = [](StoreFiles& s,
                    std::string&) { s.extra["dir.dat.switch"] = "switching\n"; },
       .lines = {"dir.dat.switch: a switch marker that cannot be read"},
       .code = "stuck-switch"},
      {.name = "CFG.BBS path with a backslash",
       .mutate =
           [](StoreFiles&, std::string& cfg) {
             cfg = cfg_text({{6, "C\\BBS\\JNL.DAT"}});
           },
       .lines =
           {"cfg.bbs:7: DOS paths on line 7 (value 6 jnl_path): set a BBS_DRIVE_ variable to "
            "read them with \\ between folders"},
       .code = "dos-path"},
      // A drive path is opened nowhere, so nothing else is said about it.
      {.name = "CFG.BBS path with a drive letter",
       .mutate =
           [](StoreFiles&, std::string& cfg) {
             // The gm.txt of the store is still written, but under this value it is not looked
             // for, so a second finding about a missing file would fail the case.
             cfg = cfg_text({{11, "d:gm.txt"}});
           },
       .lines =
           {"cfg.bbs:12: DOS paths on line 12 (value 11 gm_path): set BBS_DRIVE_D to the folder "
            "of drive D:"},
       .code = "dos-path"},
      {.name = "CFG.BBS with DOS paths on several lines",
       .mutate =
           [](StoreFiles&, std::string& cfg) {
             // Four values give one finding. C: and c: count as the same drive and are named once,
             // while value 7 has only a backslash and adds no drive to the list.
             cfg = cfg_text({{2, "C:\\BBS\\DIR.DAT"},
                             {5, "c:\\bbs\\wp.dat"},
                             {7, "BBS\\BID"},
                             {10, "E:FWD.DAT"}});
           },
       .lines =
           {"cfg.bbs:3: DOS paths on lines 3, 6, 8 and 11 (values 2 dir_path, 5 wp_path, "
            "7 bid_path and 10 fwd_path): set BBS_DRIVE_C to the folder of drive C: and "
            "BBS_DRIVE_E to the folder of drive E:"},
       .code = "dos-path"},
      {.name = "CFG.BBS names a missing file",
       .mutate =
           [](StoreFiles&, std::string& cfg) {
             // Value 4 belongs to the mb file, yet the expected list has no finding for the texts
             // that cannot be compared; the missing file is named once.
             cfg = cfg_text({{4, "nowhere/mb.dat"}});
           },
       .lines = {"cfg.bbs:5: value 4 (mb_path): \"nowhere/mb.dat\" does not exist"},
       .code = "missing"},
      {.name = "CFG.BBS names a file that exists under other letter case",
       .mutate =
           [](StoreFiles& s, std::string& cfg) {
             // Three findings come from two values: each name is reported with its look-alikes,
             // and the missing mb file is reported again because record 1 has its text there. The
             // look-alikes need a file system that tells letter case apart, since "Mb.dat" must
             // exist beside "mb.dat".
             cfg = cfg_text({{4, "MB.DAT"}, {3, "DIR2.dat"}});
             s.extra["Mb.dat"] = "";
           },
       .lines =
           {"cfg.bbs:5: value 4 (mb_path): \"MB.DAT\" does not exist; \"Mb.dat\" and \"mb.dat\" do",
            "cfg.bbs:4: value 3 (dir2_path): \"DIR2.dat\" does not exist; \"dir2.dat\" does",
            "cfg.bbs:5: value 4 (mb_path): mb file (CFG.BBS value 4) does not exist, but "
            "record 1 of the dir file is a message with its text there; check value 4; "
            "mbsweep 1 and 2 refuse to run (exit 1)"},
       .code = "missing"},
      {.name = "CFG.BBS with comments between the values",
       .mutate =
           [](StoreFiles&, std::string& cfg) {
             // The example of the docs: value 11 stands on line 24.
             cfg = read_file(std::string(BBS_SOURCE_DIR) + "/docs/cfg.bbs.example");
             cfg.replace(cfg.find("\ngm.txt\n"), 8, "\nrules/gm.txt\n");
           },
       .lines = {"cfg.bbs:24: value 11 (gm_path): \"rules/gm.txt\" does not exist"},
       .code = "missing"},
      {.name = "gm rule with a tab",
       .mutate = [](StoreFiles& s,
                    std::string&) { s.gm = "; kill rules\nA0100\t>*\nA0100       >*\n"; },
       .lines = {"gm.txt:2: a tab in the rule; its columns count characters"},
       .code = "gm-tab"},
      {.name = "CFG.BBS value too long",
       .mutate =
           [](StoreFiles&, std::string& cfg) {
             // Seven characters where the field takes six, the smallest length that is too long.
             cfg = cfg_text({{13, "QA1ABCD"}});
           },
       .lines = {"cfg.bbs:14: value 13 (bbs_call): 7 characters, more than the 6"},
       .code = "over-length"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    StoreFiles s;
    std::string cfg = cfg_text();
    // The mutation must run before write_to(), as it changes the members and the CFG.BBS text and
    // not the files.
    c.mutate(s, cfg);
    s.write_to(d, cfg);

    RunResult r = check(d);
    EXPECT_EQ(r.exit_code, c.note ? 0 : 1) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.name;
    // The findings come first, one line each, up to the summary (which a
    // CFG.BBS that cannot be loaded has not) or the closing count.
    std::vector<std::string> got;
    std::istringstream in(r.out);
    // Stopping at "summary:" leaves out the summary and the closing count after it. Without a
    // summary the loop runs to the end of the output and takes the closing count along, which the
    // next statement drops by its ending " found".
    for (std::string line; std::getline(in, line) && line != "summary:";)
      got.push_back(line);
    if (!got.empty() && got.back().ends_with(" found")) got.pop_back();
    // ASSERT and not EXPECT, because the loop below indexes c.lines by the positions of got.
    ASSERT_EQ(got.size(), c.lines.size()) << c.name << "\n" << r.out;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].substr(0, c.lines[i].size()), c.lines[i]) << c.name;
    // The three closing forms: a note, one problem in the singular, or a number in the plural. For
    // example, two findings give "2 problems found".
    const std::string count = c.note ? "no problems found (1 note)"
                              : got.size() == 1
                                  ? "1 problem found"
                                  : std::to_string(got.size()) + " problems found";
    // The line feeds on both sides make the count match a whole line, so "1 problem found" cannot
    // be taken from inside a longer one.
    EXPECT_NE(r.out.find("\n" + count + "\n"), std::string::npos) << c.name << r.out;
    // The same store is checked again as JSON, so both reports must agree on the verdict. The code
    // is looked for anywhere in the output, without tying it to a particular finding.
    RunResult j = check(d, {"--json"});
    EXPECT_EQ(j.exit_code, c.note ? 0 : 1) << c.name;
    EXPECT_NE(j.out.find(c.note ? "\"sound\": true" : "\"sound\": false"),
              std::string::npos)
        << c.name;
    EXPECT_NE(j.out.find("\"code\": \"" + c.code + "\""), std::string::npos)
        << c.name << "\n"
        << j.out;
  }
}

// The last line of the text report.
std::string last_line(const std::string& out) {
  // Works on the text without its final line feed. For "a\nbc\n" end is 4, the line feed before
  // the last line is at 1, and two characters from position 2 give "bc". For a single line rfind()
  // gives npos, and the unsigned arithmetic wraps to start 0 and length end.
  const size_t end = out.size() - (out.ends_with("\n") ? 1 : 0);
  return out.substr(out.rfind('\n', end - 1) + 1, end - out.rfind('\n', end - 1) - 1);
}

// Separates work that is waiting from faults. K marks are ordinary input for the next pass and
// exit 0, while a pending switch or stray work files exit 1, though each gives just one line in
// the report.
TEST(Mbcheck, ExitCodeTellsWhetherTheStoreIsSound) {
  struct Case {
    const char* name;
    // The two hooks run at different times: files changes the members before they are written, and
    // then works on the folder afterwards, for states that need files already in place. An empty
    // hook is skipped.
    std::function<void(StoreFiles&)> files = {};  // before they are written
    std::function<void(const ScratchDir&)> then = {};
    int code;
    std::string last;  // the closing line
  } const cases[] = {
      {.name = "sound", .code = 0, .last = "no problems found"},
      // Mode K's marks and the bytes mode 1 would reclaim are its work to do.
      {.name = "K marks waiting for a pass",
       .files = [](StoreFiles& s) { s.dir[1].bytes[dir_off::status] = 'K'; },
       .code = 0,
       .last = "no problems found (1 note)"},
      {.name = "a switch waiting for the next run",
       .then =
           [](const ScratchDir& d) {
             d.write("temp.tmp", "new mb\x1A");
             d.write("temp.tmp.mbdir", d.read("dir.dat"));
             // The new files must lie in the folder before the switch is committed, so that the
             // store looks like one whose run stopped between its commit and the renames.
             commit_switch_by_hand(d, Compaction::kMessageBase, mb_switch_files());
           },
       .code = 1,
       .last = "1 problem found"},
      {.name = "work files without a switch",
       .then = [](const ScratchDir& d) { d.write("temp.tmp.dir", "x"); },
       .code = 1,
       .last = "1 problem found"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    StoreFiles s;
    if (c.files) c.files(s);
    s.write_to(d);
    if (c.then) c.then(d);
    const RunResult r = check(d);
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.out;
    EXPECT_EQ(last_line(r.out), c.last) << c.name;
    EXPECT_EQ(check(d, {"--json"}).exit_code, c.code) << c.name;
  }
}

// Proves the printed command by running it. The comparison of the report ties the text to
// mbcheck's output, and /bin/sh then shows what that text really does to the folder.
TEST(Mbcheck, LeftoverWorkFilesComeWithTheCommandThatRemovesThem) {
  ScratchDir d;
  StoreFiles s;
  // A temp name that a shell would split and unquote: the command must
  // remove exactly these files and nothing else.
  const std::string temp = "it's a $temp";
  // The file "it" is the bystander: a name that is also the first part of the temp name, so a
  // command with wrong quoting might hit it. It must survive and must not be reported.
  s.extra = {{temp, std::string(54, 't')}, {temp + ".mbdir", "dir"}, {"it", "keep"}};
  s.write_to(d, cfg_text({{12, temp}}));
  const RunResult r = check(d);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // Inside single quotes a shell takes $ and blanks literally, but a single quote cannot appear
  // there. The name is therefore closed, given an escaped quote and opened again: 'it'\''s a
  // $temp'.
  const std::string rm = "rm -- 'it'\\''s a $temp' 'it'\\''s a $temp.mbdir'";
  EXPECT_EQ(r.out.substr(0, r.out.find("summary:")),
            temp +
                ": work files of a run that stopped before its commit, which no switch "
                "waits for: " +
                temp + " (54 bytes) and " + temp +
                ".mbdir (3 bytes); remove them with: " + rm + "\n");
  EXPECT_NE(check(d, {"--json"}).out.find("\"code\": \"work-files\""), std::string::npos);

  const RunResult removed = run_program({"/bin/sh", "-c", rm}, d.path());
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(d.exists(temp));
  EXPECT_FALSE(d.exists(temp + ".mbdir"));
  EXPECT_TRUE(d.exists("it"));
  // With the work files gone the same store is sound, so they were its only problem.
  EXPECT_EQ(check(d).exit_code, 0);
}

// One lost or doubled line moves every value after it, and the loader would then complain about
// values that are themselves right. The finding about the shift must come before those.
TEST(Mbcheck, ValuesShiftedByALineAreToldFirst) {
  // cfg_text() with the line of value 3 left out, and with it twice.
  std::string text = cfg_text();
  // The lines of cfg_text() end in CR LF, so this one is ten characters long, the count erased
  // below. Leaving the CR behind would make a blank line instead of a missing one.
  const size_t at = text.find("dir2.dat\r\n");
  std::string missing = text, extra = text;
  missing.erase(at, 10);
  extra.insert(at, "dir2.dat\r\n");
  struct Case {
    const char* name;
    std::string cfg;
    // The real fault is at value 3, but what the report can name is the first value that looks
    // wrong. With a line missing, value 12 holds the call QA1ABC; with a line too many, value 13
    // holds the path temp.tmp. The numbers of values 17 to 21 land one place lower or higher and
    // tell the direction.
    std::string first;  // the first finding
  } const cases[] = {
      {.name = "a line missing",
       .cfg = missing,
       .first =
           "cfg.bbs:13: values 16 to 20 hold numbers, which belong to values 17 (hour_offset) "
           "to 21 (line21_digit): the values look shifted, as if a line were missing above "
           "line 17; the first value out of place is value 12 (temp_path) on line 13, "
           "\"QA1ABC\"; compare the file with the table of values in man 5 cfg.bbs"},
      {.name = "a line too many",
       .cfg = extra,
       .first =
           "cfg.bbs:14: values 18 to 22 hold numbers, which belong to values 17 (hour_offset) "
           "to 21 (line21_digit): the values look shifted, as if an extra line stood above "
           "line 19; the first value out of place is value 13 (bbs_call) on line 14, "
           "\"temp.tmp\"; compare the file with the table of values in man 5 cfg.bbs"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    StoreFiles().write_to(d, c.cfg);
    const RunResult r = check(d);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first) << c.name << "\n" << r.out;
    // What the loader refuses follows: the call that is a path or an address.
    EXPECT_NE(r.out.find("value 13 (bbs_call): "), std::string::npos) << c.name;
    EXPECT_NE(check(d, {"--json"}).out.find("\"code\": \"shifted-values\""),
              std::string::npos)
        << c.name;
  }
}

// Files that another user may not read or write, seen as that user: run
// with setpriv, which needs root. The program and the store are copied to
// a folder of the system's temp folder that the user may enter, as the
// build tree may lie in a folder closed to others.
TEST(Mbcheck, FilesThisUserMayNotReadOrWriteAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mbcheck as another user";
  if (!emulator_prefix().empty()) GTEST_SKIP() << "the program runs under an emulator";
  const std::string setpriv = host_tool("setpriv");
  const std::vector<std::string> as_nobody = {setpriv, "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  // The empty name is tested first, so nothing is run when the tool is absent. The trial with
  // "true" finds systems that have setpriv but do not let it change the user.
  if (setpriv.empty() ||
      run_program({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "true"},
                  "/")
              .exit_code != 0)
    GTEST_SKIP() << "setpriv cannot change to user 65534";
  ScratchDir d;
  namespace fs = std::filesystem;
  fs::copy_file(bin("mbcheck"), d.file("mbcheck"));
  fs::create_directory(d.file("store"));
  // write_to() writes to the top of a scratch folder, so the store is made in one of its own and
  // then copied into the subfolder.
  ScratchDir made;
  StoreFiles().write_to(made);
  for (const auto& e : fs::directory_iterator(made.path()))
    fs::copy_file(e.path(), d.file("store/" + e.path().filename().string()));
  // dir2 in a folder closed to others: it cannot even be looked up.
  d.write("store/cfg.bbs", cfg_text({{3, "closed/dir2.dat"}, {12, "../temp/temp.tmp"}}));
  fs::create_directory(d.file("temp"));
  fs::create_directory(d.file("store/closed"));
  fs::rename(d.file("store/dir2.dat"), d.file("store/closed/dir2.dat"));
  // Each mode brings out one finding or rules one out. dir.dat can be read but not written, and
  // mb.dat and gm.txt are closed. wp.dat is open and must not be named. dir2.dat is open as well,
  // so only its folder stands in the way. The folders at 0755 can be entered but take no new files
  // from this user.
  const std::pair<const char*, mode_t> modes[] = {{"", 0755},
                                                  {"mbcheck", 0755},
                                                  {"store", 0755},
                                                  {"temp", 0755},
                                                  {"store/cfg.bbs", 0644},
                                                  {"store/closed", 0700},
                                                  {"store/dir.dat", 0644},
                                                  {"store/mb.dat", 0600},
                                                  {"store/wp.dat", 0666},
                                                  {"store/closed/dir2.dat", 0666},
                                                  {"store/gm.txt", 0600}};
  // Set with chmod after all copies and renames, so the umask of the test run has no part in the
  // modes.
  for (const auto& [name, mode] : modes)
    ASSERT_EQ(::chmod((d.path() + "/" + name).c_str(), mode), 0) << name;

  std::vector<std::string> argv = as_nobody;
  argv.push_back(d.file("mbcheck"));
  // A temp folder inside one closed to others cannot be entered.
  std::vector<std::string> version = argv;
  // A run with --version needs no store, so a failure here means that the user cannot start the
  // program at all, and the test is skipped and not failed.
  version.push_back("--version");
  if (run_program(version, "/").exit_code != 0)
    GTEST_SKIP() << "user 65534 cannot run " << d.file("mbcheck")
                 << ": the temp folder is closed to others";
  const RunResult r = run_program(argv, d.file("store"), "", kNow);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string nobody = "this user (uid 65534) may not";
  const std::string denied = ": " + reason(EACCES) + "\n";
  // The whole list is compared, order included: the name that cannot be looked up, then the files,
  // then the two folders that need new files.
  EXPECT_EQ(r.out.substr(0, r.out.find("summary:")),
            "cfg.bbs:4: value 3 (dir2_path): \"closed/dir2.dat\" cannot be looked up" +
                denied + "dir.dat: mbsweep and mblift read and write it, and " + nobody +
                " write it" + denied +
                "mb.dat: mbsweep and mblift read and write it, and " + nobody +
                " read or write it" + denied + "gm.txt: mbsweep mode K reads it, and " +
                nobody + " read it" + denied +
                "dir.dat: mbsweep creates and renames files in its folder \".\", and " +
                nobody + denied +
                "../temp/temp.tmp: mbsweep writes its work files in the "
                "folder \"../temp\", and " +
                nobody + denied);
  // What it may read is checked: the texts of the mb file are not.
  EXPECT_NE(r.out.find("  messages: 3 live, 0 killed, 0 removed (3 dir records)\n"),
            std::string::npos)
      << r.out;
  argv.push_back("--json");
  EXPECT_NE(
      run_program(argv, d.file("store"), "", kNow).out.find("\"code\": \"no-access\""),
      std::string::npos);
  // Root may do all of it, the folders included.
  EXPECT_EQ(run_program({d.file("mbcheck")}, d.file("store"), "", kNow).exit_code, 0);
}

// The summary's numbers as the JSON report gives them.
std::string json_part(const std::string& json, const std::string& key) {
  // Takes the text from the key to the first closing brace, so it fits only objects with no object
  // inside them. An absent key gives an empty string, which then fails the comparison in the test.
  const size_t at = json.find("\"" + key + "\": {");
  if (at == std::string::npos) return "";
  return json.substr(at, json.find('}', at) - at + 1);
}

// Follows one store through modes 0, 1 and 2 in that order and checks the numbers after each.
// Every step relies on the files the step before has left, so the order cannot be changed.
TEST(Mbcheck, SoundAgainAfterTheSweeps) {
  ScratchDir d;
  StoreFiles s;
  // Record 2 killed, record 3 removed long ago with its text still there,
  // and the links as they stood before either.
  s.dir[1].bytes[dir_off::status] = 'K';
  // Number 0 makes the record removed, while the links of its neighbours stay as they were. These
  // stale links cause the exit code 1 below, as a K mark alone is only a note.
  s.dir[2].set_number(0);
  s.write_to(d);
  // The one text still in use, with its ^Z: 33 of the 55 bytes, which leaves 22 for mode 1 to
  // reclaim.
  const uint64_t text1 = s.texts[0].size() + 1;

  RunResult r = check(d, {"--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\"code\": \"killed\""), std::string::npos);
  EXPECT_NE(r.out.find("\"code\": \"link-next\""), std::string::npos);
  EXPECT_EQ(
      json_part(r.out, "messages"),
      "\"messages\": {\"live\": 1, \"killed\": 1, \"removed\": 1, \"dir_records\": 3}");
  EXPECT_EQ(json_part(r.out, "text"),
            "\"text\": {\"mb_bytes\": " + std::to_string(s.mb.size()) +
                ", \"in_use\": " + std::to_string(text1) +
                ", \"reclaimable_mode_1\": " + std::to_string(s.mb.size() - text1) + "}");
  // Two records to archive: the killed one counts already, as well as the removed one. The old
  // dir2 record is the one to drop.
  EXPECT_EQ(json_part(r.out, "mode_2"),
            "\"mode_2\": {\"cutoff\": \"2025-03-15T12:00:00\", \"archive\": 2, "
            "\"drop_from_dir2\": 1, \"dir2_records\": 1}");

  // Mode 0 turns the killed record into a removed one and sets the links again, which makes the
  // store sound. The space in the mb file is not touched until mode 1.
  ASSERT_EQ(run("mbsweep", d, {"0"}).exit_code, 0);
  r = check(d, {"--json"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(
      json_part(r.out, "messages"),
      "\"messages\": {\"live\": 1, \"killed\": 0, \"removed\": 2, \"dir_records\": 3}");

  ASSERT_EQ(run("mbsweep", d, {"1"}).exit_code, 0);
  r = check(d, {"--json"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(json_part(r.out, "text"),
            "\"text\": {\"mb_bytes\": " + std::to_string(text1) + ", \"in_use\": " +
                std::to_string(text1) + ", \"reclaimable_mode_1\": 0}");

  ASSERT_EQ(run("mbsweep", d, {"2"}).exit_code, 0);
  r = check(d, {"--json"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(
      json_part(r.out, "messages"),
      "\"messages\": {\"live\": 1, \"killed\": 0, \"removed\": 0, \"dir_records\": 1}");
  // dir2 had one record, lost it to the cut-off and gained the two archived ones, so it holds two,
  // and neither is due to be dropped.
  EXPECT_EQ(json_part(r.out, "mode_2"),
            "\"mode_2\": {\"cutoff\": \"2025-03-15T12:00:00\", \"archive\": 0, "
            "\"drop_from_dir2\": 0, \"dir2_records\": 2}");
}

// Uses mbsweep as the measure: the number mbcheck predicts must be the number mode 2 really drops,
// for several values of CFG.BBS value 19 up to 255.
TEST(Mbcheck, Dir2CutoffAgreesWithMode2) {
  // Removed records of dir2 spread over 26 years, a few a year, each dated
  // on the 15th at noon or one second before it.
  std::vector<DirRecord> dir2;
  // The months are 1, 6 and 11, which gives 78 records. Odd months are stamped at noon, the time
  // of day of kNow, and June one second earlier, so the two programs must also agree on which side
  // of the cut-off an equal time falls.
  for (uint8_t y = 0; y <= 25; ++y)
    for (uint8_t m = 1; m <= 12; m += 5) {
      DirRecord r = make_dir(0);
      r.set_date(dir_off::r_date, {y, m, 15});
      r.set_time(dir_off::r_time, m % 2 ? PackedTime{12, 0, 0} : PackedTime{11, 59, 59});
      dir2.push_back(r);
    }
  for (const char* keep : {"0", "3", "129", "130", "200", "255"}) {
    ScratchDir d;
    StoreFiles s;
    s.dir2 = dir2;
    s.write_to(d, cfg_text({{19, keep}}));
    RunResult r = check(d, {"--json"});
    // Records due to be dropped are work for mode 2 and no problem, so the store counts as sound.
    ASSERT_EQ(r.exit_code, 0) << keep << r.out;
    const std::string mode2 = json_part(r.out, "mode_2");
    unsigned drop = 0;
    ASSERT_EQ(std::sscanf(mode2.c_str() + mode2.find("\"drop_from_dir2\": "),
                          "\"drop_from_dir2\": %u", &drop),
              1)
        << mode2;
    ASSERT_EQ(run("mbsweep", d, {"2"}).exit_code, 0) << keep;
    // Nothing was removed from dir, so dir2 keeps exactly what mode 2 kept.
    EXPECT_EQ(d.read("dir2.dat").size() / 256, dir2.size() - drop) << keep;
  }
}

// What mode K marks: positions whose status became K.
std::set<uint32_t> newly_killed(const Bytes& before, const Bytes& after) {
  std::set<uint32_t> out;
  // Positions start at 1 and a partial trailing record is left out. Records that had their K
  // before are not counted, as the preview names new marks only. Both buffers must hold the same
  // records at the same positions.
  for (size_t n = 1; n * 256 <= before.size(); ++n)
    if (dir_at(before, n).status() != 'K' && dir_at(after, n).status() == 'K')
      out.insert(static_cast<uint32_t>(n));
  return out;
}

struct Preview {
  std::set<uint32_t> records;
  std::vector<unsigned> ignored_lines;
};

// Reads "  record N: message M: ..." and "  gm.txt:L: ..." lines.
Preview parse_preview(const std::string& out) {
  // Skips everything above the preview heading. A blank in a sscanf format also matches no blank
  // at all, so a finding such as "gm.txt:2: a tab in the rule" would otherwise be read as an
  // ignored rule. If the heading is absent, find() gives npos and substr() throws.
  Preview p;
  std::istringstream in(out.substr(out.find("kill preview (")));
  std::string line;
  while (std::getline(in, line)) {
    unsigned rec = 0, msg = 0, rule = 0;
    if (std::sscanf(line.c_str(), "  record %u: message %u:", &rec, &msg) == 2)
      p.records.insert(rec);
    else if (std::sscanf(line.c_str(), "  gm.txt:%u:", &rule) == 1)
      p.ignored_lines.push_back(rule);
  }
  return p;
}

// Line numbers of mbsweep's "mbsweep: gm line N: ..." warnings.
std::vector<unsigned> warned_lines(const std::string& err) {
  std::vector<unsigned> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    unsigned n = 0;
    // The numbers are kept in the order printed, so the comparison with the preview also covers
    // the order of the warnings.
    if (std::sscanf(line.c_str(), "mbsweep: gm line %u:", &n) == 1) lines.push_back(n);
  }
  return lines;
}

// A deterministic store of `count` records: types, dates, calls, subjects,
// BIDs and addresses drawn from small pools, some records already killed or
// removed, and with `scramble` some next links that skip or point back.
StoreFiles generated_store(uint32_t seed, size_t count, bool scramble) {
  // The stores depend on the seed and on the sequence of pick() calls alone. A call added, removed
  // or moved changes every record after it, and with that what the tests cover.
  uint32_t x = seed;
  auto pick = [&x](uint32_t n) {
    // A linear congruential generator on wrapping 32-bit arithmetic. Its low bits repeat after
    // short periods, so the value is taken from the upper 16 bits.
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  const char* types = "PBTA";
  const char* calls[] = {"QA1ABC", "QC3DEF", "QB2XYZ", "QD4GHI"};
  const char* addresses[] = {"QB1XYZ.#13.JPN.AS", "QA1ABC.#25.EU", "ALL", "QZ9ZZZ.NA"};
  const char* subjects[] = {"weekly news", "FOR SALE radio", "", "net report"};
  StoreFiles s;
  s.dir.clear();
  // The records keep offset 0 and size 0 while the mb file stays empty. The tests that use this
  // store therefore look at the preview and at mode K's marks, and not at mbcheck's own exit code.
  s.mb.clear();
  s.wp.clear();
  for (size_t i = 1; i <= count; ++i) {
    DirRecord r = make_dir(static_cast<uint16_t>(i), 0, 0);
    r.bytes[dir_off::type] = static_cast<uint8_t>(types[pick(4)]);
    std::memcpy(r.chars(dir_off::from_call), calls[pick(4)], 6);
    std::memcpy(r.chars(dir_off::to_call), calls[pick(4)], 6);
    const std::string at = addresses[pick(4)], origin = addresses[pick(4)];
    std::memcpy(r.chars(dir_off::at_address), at.data(), at.size());
    std::memcpy(r.chars(dir_off::origin_address), origin.data(), origin.size());
    // make_dir() fills in a subject, so the field is cleared first. Otherwise the empty subject of
    // the pool would leave the old text, and a shorter one would keep its end.
    std::memset(r.chars(dir_off::subject), 0, 80);
    const std::string subject = subjects[pick(4)];
    std::memcpy(r.chars(dir_off::subject), subject.data(), subject.size());
    // Numbers 0 to 39 give BIDs of 9 or 10 characters, such as B7_QA1ABC, which fit the 12-byte
    // field. About one in four begins with B1, so the rule IB1* has something to match.
    const std::string bid = "B" + std::to_string(pick(40)) + "_QA1ABC";
    std::memcpy(r.chars(dir_off::bid), bid.data(), std::min<size_t>(bid.size(), 12));
    // The calls inside the braces are evaluated from left to right, so year, month and day take
    // their picks in a fixed order. Days end at 28 to suit every month. The years are 2024 and
    // 2025, so some dates lie after kNow.
    r.set_date(dir_off::date,
               {static_cast<uint8_t>(24 + pick(2)), static_cast<uint8_t>(1 + pick(12)),
                static_cast<uint8_t>(1 + pick(28))});
    r.set_time(dir_off::time, {static_cast<uint8_t>(pick(24)), 0, 0});
    switch (pick(10)) {
      case 0: r.bytes[dir_off::status] = 'K'; break;
      case 1: r.set_number(0); break;
    }
    // With 60 records the new link is 0 to 61: no message, an earlier or later one, the record
    // itself, or a number past the last record. Without scramble the picks are not made at all, so
    // later records differ between the two forms even for one seed.
    if (scramble && pick(6) == 0) r.set_next(static_cast<uint16_t>(pick(count + 2)));
    s.dir.push_back(r);
  }
  return s;
}

// Compares two independent results: what mbcheck says mode K would mark, and what mbsweep marks in
// an identical store. Each set of rules runs once with orderly links and once with scrambled ones.
TEST(Mbcheck, KillPreviewAgreesWithModeK) {
  const std::string kill_month_old = "A0100       >*\n";
  const std::string spare_from_abc = "A9000       <QA1ABC\n";
  // The first two files hold the same two rules in opposite order, because with several matching
  // rules their order decides. The others mix rule kinds, malformed ages, a blank line in the
  // middle and a file without any rule.
  const std::vector<std::string> gms = {
      kill_month_old + spare_from_abc,
      spare_from_abc + kill_month_old,
      "; bulletins by subject, BID and address\n"
      "B0200       SFOR SALE\n"
      "A0015       IB1*\n"
      "Ax100       >*\n"  // ignored: age not two digits
      "P0001       @JPN\n"
      "T0300       #QA1ABC.#25\n"
      "A9900       @ALL\n",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one file of three lines
      "A0000       <Q*\n"
      "\n"  // ends the rules that are applied
      "A9000       <*\n",
      "; nothing but comments\n",
      "A01 0       S\n"
      "A0106       Snews\n"
      "A0000       X never applies\n",
  };
  for (size_t g = 0; g < gms.size(); ++g) {
    for (bool scramble : {false, true}) {
      const std::string label =
          "gm " + std::to_string(g) + (scramble ? " scrambled" : "");
      // The seed differs for every pair: gm 0 uses 1 and 2, gm 1 uses 8 and 9, and so on.
      StoreFiles s =
          generated_store(static_cast<uint32_t>(g * 7 + scramble + 1), 60, scramble);
      s.gm = gms[g];
      // Two folders, because mode K rewrites dir.dat. The preview has to see the store as it was
      // before the marks.
      ScratchDir preview_dir, sweep_dir;
      s.write_to(preview_dir);
      s.write_to(sweep_dir);

      RunResult p = check(preview_dir, {"--kill-preview"});
      ASSERT_NE(p.out.find("kill preview (gm.txt):\n"), std::string::npos)
          << label << p.out;
      const Preview preview = parse_preview(p.out);

      const Bytes before = sweep_dir.read("dir.dat");
      RunResult k = run("mbsweep", sweep_dir, {"K"});
      ASSERT_EQ(k.exit_code, 0) << label << k.err;
      EXPECT_EQ(preview.records, newly_killed(before, sweep_dir.read("dir.dat")))
          << label;
      // Both programs must reject the same lines, and in the same order, not merely reach the same
      // marks.
      EXPECT_EQ(preview.ignored_lines, warned_lines(k.err)) << label;
      EXPECT_EQ(preview_dir.read("dir.dat"), before) << label;  // nothing written
    }
  }
}

TEST(Mbcheck, KillPreviewAfterAnInterruptedSwitch) {
  // A mode 2 run stopped after its commit point: the new dir waits beside
  // the temp file, and mode K puts it in place before it applies the rules.
  StoreFiles s = generated_store(11, 30, false);
  // Different seeds and sizes, 20 records against 30, so a preview that read the old dir.dat would
  // give other marks than the expected ones.
  StoreFiles renumbered = generated_store(12, 20, false);
  s.extra["temp.tmp.dir"] = records(renumbered.dir);
  ScratchDir preview_dir, sweep_dir;
  for (const ScratchDir* d : {&preview_dir, &sweep_dir}) {
    s.write_to(*d);
    // Only the last file of the switch is still waiting, as if the renames before it were done.
    // The commit comes after write_to(), since it needs the new dir in place.
    commit_switch_by_hand(*d, Compaction::kDirectory, {dir_switch_files().back()});
  }
  const Preview preview = parse_preview(check(preview_dir, {"-k"}).out);
  ASSERT_EQ(run("mbsweep", sweep_dir, {"K"}).exit_code, 0);
  EXPECT_FALSE(sweep_dir.exists(kMarker));
  // Guards against an empty pass: two empty sets would be equal and prove nothing.
  EXPECT_FALSE(preview.records.empty());
  // The state before is the waiting dir and not dir.dat, because mode K finishes the switch first
  // and then marks the new records.
  EXPECT_EQ(preview.records,
            newly_killed(records(renumbered.dir), sweep_dir.read("dir.dat")));
}

TEST(Mbcheck, KillPreviewNamesTheDecidingRuleLine) {
  ScratchDir d;
  StoreFiles s;
  s.dir[0].set_date(dir_off::date, {25, 4, 1});  // from QC3DEF: killed by line 2
  s.dir[0].set_time(dir_off::time, {19, 27, 30});
  s.dir[1].set_date(dir_off::date, {25, 4, 1});
  std::memcpy(s.dir[1].chars(dir_off::from_call), "QA1ABC", 6);  // spared by line 4
  // Record 3: a bulletin to ALL (a call shorter than its field) whose
  // subject holds a byte beyond ASCII and fills the field; killed by line 5.
  s.dir[2].bytes[dir_off::type] = 'B';
  std::memcpy(s.dir[2].chars(dir_off::to_call), "ALL   ", 6);
  std::memset(s.dir[2].chars(dir_off::subject), 'x', 80);
  // Eleven bytes over the start of a field filled with 80 x, so 69 of them remain and no zero byte
  // ends the subject. The reader must stop at the field's width.
  std::memcpy(s.dir[2].chars(dir_off::subject), "caf\xE9 \"news\"", 11);
  s.dir[2].set_date(dir_off::date, {24, 12, 31});
  s.dir[2].set_time(dir_off::time, {23, 59, 59});
  s.gm =
      "; rules\nA0100       >*\nAx100       >*\nA9000       <QA1ABC\nB0000       >ALL\n";
  s.write_to(d);
  const std::string subject3 = "caf\\xE9 \"news\"" + std::string(69, 'x');
  RunResult r = check(d, {"-k"});
  // Messages that would be marked are no problem, and neither is the ignored rule, so the exit
  // code stays 0.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("kill preview (gm.txt):\n"
                       "  gm.txt:3: age is not two digits; rule ignored\n"
                       "  record 1: message 1: type P, from QC3DEF, to QB2XYZ, "
                       "2025-04-01T19:27:30, subject \"subject\"\n"
                       "    gm line 2: \"A0100       >*\"\n"
                       "  record 3: message 3: type B, from QC3DEF, to ALL, "
                       "2024-12-31T23:59:59, subject \"" +
                       subject3 +
                       "\"\n"
                       "    gm line 5: \"B0000       >ALL\"\n"
                       "  2 messages would be marked K\n"
                       "no problems found\n"),
            std::string::npos)
      << r.out;

  // The short options are joined here. The JSON marks carry the same two records, rule lines and
  // rule texts as the text report.
  r = check(d, {"-jk"});
  const std::string json_subject3 = "caf\\u00E9 \\\"news\\\"" + std::string(69, 'x');
  EXPECT_NE(
      r.out.find(
          "\"kill_preview\": {\"gm\": \"gm.txt\", \"available\": true, \"ignored\": "
          "[{\"line\": 3, \"message\": \"age is not two digits; rule ignored\"}],\n"
          "    \"marks\": [\n"
          "      {\"record\": 1, \"number\": 1, \"type\": \"P\", \"from\": \"QC3DEF\", "
          "\"to\": \"QB2XYZ\", \"date\": \"2025-04-01T19:27:30\", \"subject\": \"subject\", "
          "\"rule_line\": 2, \"rule\": \"A0100       >*\"},\n"
          "      {\"record\": 3, \"number\": 3, \"type\": \"B\", \"from\": \"QC3DEF\", "
          "\"to\": \"ALL\", \"date\": \"2024-12-31T23:59:59\", \"subject\": \"" +
          json_subject3 +
          "\", \"rule_line\": 5, \"rule\": \"B0000       >ALL\"}\n"
          "    ]}\n}\n"),
      std::string::npos)
      << r.out;

  // Without a gm file there is nothing to preview, and the check says why.
  std::filesystem::remove(d.file("gm.txt"));
  r = check(d, {"--kill-preview"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("cfg.bbs:12: value 11 (gm_path): \"gm.txt\" does not exist\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("kill preview (gm.txt):\n  no gm file"), std::string::npos)
      << r.out;
}

// Compares the whole JSON text, so member order, spacing and escapes are all fixed here.
TEST(Mbcheck, JsonReport) {
  ScratchDir d;
  StoreFiles s;
  s.dir[2].set_body_size(9);
  std::memcpy(s.wp[0].chars(wp_off::flags), "D", 1);
  s.write_to(d, cfg_text({{10, "fwd\\\"q\".dat"}, {11, "g\\\"m.txt"}}));
  RunResult r = check(d, {"--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  const std::string in_use = std::to_string(s.mb.size());
  EXPECT_EQ(
      r.out,
      "{\n"
      "  \"cfg\": \"cfg.bbs\",\n"
      "  \"sound\": false,\n"
      "  \"findings\": [\n"
      "    {\"file\": \"cfg.bbs\", \"kind\": \"cfg\", \"line\": 11, \"field\": "
      "\"\", \"code\": \"dos-path\", \"severity\": \"problem\", \"message\": \"DOS paths on lines 11 and 12 "
      "(values 10 fwd_path and 11 gm_path): "
      "set a BBS_DRIVE_ variable to read them with \\\\ between folders\"},\n"
      "    {\"file\": \"cfg.bbs\", \"kind\": \"cfg\", \"line\": 12, \"value\": 11, "
      "\"field\": \"gm_path\", \"code\": \"missing\", \"severity\": \"problem\", \"message\": \"\\\"g\\\\\\\"m.txt\\\" "
      "does not exist\"},\n"
      "    {\"file\": \"dir.dat\", \"kind\": \"dir\", \"record\": 3, \"field\": "
      "\"body_size\", \"code\": \"body-size\", \"severity\": \"problem\", \"message\": \"body_size 9 is greater "
      "than text_size 7\"}\n"
      "  ],\n"
      "  \"summary\": {\n"
      "    \"messages\": {\"live\": 3, \"killed\": 0, \"removed\": 0, \"dir_records\": 3},\n"
      "    \"text\": {\"mb_bytes\": " +
          in_use + ", \"in_use\": " + in_use +
          ", \"reclaimable_mode_1\": 0},\n"
          "    \"mode_2\": {\"cutoff\": \"2025-03-15T12:00:00\", \"archive\": 0, "
          "\"drop_from_dir2\": 1, \"dir2_records\": 1},\n"
          "    \"white_pages\": {\"live\": 1, \"deleted\": 1, \"records\": 2}\n"
          "  }\n"
          "}\n");
}

// Exit code 2 stands for a run that checked nothing, such as a bad option or an unreadable
// CFG.BBS, apart from 1 for a store with problems.
TEST(Mbcheck, CommandLine) {
  ScratchDir d;
  StoreFiles().write_to(d);
  d.write("other.cfg", cfg_text());
  struct Case {
    std::vector<std::string> args;
    int code;
    // Only the beginning of the output is compared, so an empty out_start checks nothing about it.
    // The error text is compared in full.
    std::string out_start, err;
  } cases[] = {
      {.args = {"--help"},
       .code = 0,
       .out_start = "Usage: mbcheck [OPTIONS] [CFG]\n",
       .err = ""},
      {.args = {"-h", "--bogus"}, .code = 0, .out_start = "Usage: mbcheck", .err = ""},
      {.args = {"--version"},
       .code = 0,
       .out_start = "mbcheck (OSKELD BBS SYSTEM  Version 0.70beta5)\n",
       .err = ""},
      {.args = {"--bogus"},
       .code = 2,
       .out_start = "",
       .err =
           "mbcheck: unrecognized option '--bogus'\nTry 'mbcheck --help' for more information.\n"},
      {.args = {"-jx"},
       .code = 2,
       .out_start = "",
       .err =
           "mbcheck: invalid option -- 'x'\nTry 'mbcheck --help' for more information.\n"},
      {.args = {"cfg.bbs", "other.cfg"},
       .code = 2,
       .out_start = "",
       .err =
           "mbcheck: too many arguments\nTry 'mbcheck --help' for more information.\n"},
      {.args = {"other.cfg"}, .code = 0, .out_start = "summary:\n", .err = ""},
      {.args = {"--", "other.cfg"}, .code = 0, .out_start = "summary:\n", .err = ""},
      // A CFG.BBS that cannot be read is no finding about the store.
      {.args = {"missing.cfg"},
       .code = 2,
       .out_start = "",
       .err = "mbcheck: cannot open missing.cfg: " + reason(ENOENT) + "\n"},
      {.args = {"."},
       .code = 2,
       .out_start = "",
       .err = "mbcheck: cannot read .: " + reason(EISDIR) + "\n"},  // a folder
  };
  for (const Case& c : cases) {
    RunResult r = check(d, c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // With no argument it reads cfg.bbs of the current folder, and points to
  // one under other letter case, with the options given.
  std::filesystem::remove(d.file("cfg.bbs"));
  // No file of either spelling exists yet, so the message carries no hint. CFG.BBS is written only
  // after this run.
  RunResult r = check(d);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "mbcheck: cannot open cfg.bbs: " + reason(ENOENT) + "\n");
  d.write("CFG.BBS", cfg_text());
  r = check(d, {"-k"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  // The suggested command repeats the -k that was given, so it can be run as printed. The file
  // found is only suggested and not read, hence the exit code 2.
  EXPECT_EQ(r.err, "mbcheck: cannot open cfg.bbs: " + reason(ENOENT) +
                       "; CFG.BBS is in this folder: run mbcheck -k CFG.BBS\n");
}

// --json gives JSON on standard output whatever stops the check, beside
// the line on standard error.
TEST(Mbcheck, JsonEvenWhenNothingCanBeChecked) {
  ScratchDir d;
  struct Case {
    std::vector<std::string> args;
    int code;
    // Both streams are compared in full. The same file name appears escaped in the JSON and as
    // typed in the error line.
    std::string out, err;
  } const cases[] = {
      {.args = {"--json", "no\"such\\.cfg"},
       .code = 2,
       .out =
           "{\n  \"cfg\": \"no\\\"such\\\\.cfg\",\n  \"sound\": false,\n  \"error\": "
           "{\"code\": \"cfg-unreadable\", \"message\": \"cannot open no\\\"such\\\\.cfg: " +
           reason(ENOENT) + "\", \"exit\": 2}\n}\n",
       .err = "mbcheck: cannot open no\"such\\.cfg: " + reason(ENOENT) + "\n"},
      {.args = {"--bogus", "-kj"},
       .code = 2,
       .out =
           "{\n  \"cfg\": \"cfg.bbs\",\n  \"sound\": false,\n  \"error\": {\"code\": "
           "\"usage\", \"message\": \"unrecognized option '--bogus'\", \"exit\": 2}\n}\n",
       .err = "mbcheck: unrecognized option '--bogus'\nTry 'mbcheck --help' for more "
              "information.\n"},
      // After "--" a -j is a name.
      {.args = {"--", "-j"},
       .code = 2,
       .out = "",
       .err = "mbcheck: cannot open -j: " + reason(ENOENT) + "\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = check(d, c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

}  // namespace
}  // namespace bbs::test
