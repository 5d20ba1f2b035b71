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
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"
#include "testutil.h"

namespace fs = std::filesystem;
using bbs::DirRecord;
using bbs::WpRecord;
using bbs::test::Bytes;

namespace {

// File names of the store (those of cfg_text) and of the 0.60 sources.
constexpr const char* kDir = "dir.dat";
constexpr const char* kDir2 = "dir2.dat";
constexpr const char* kMb = "mb.dat";
constexpr const char* kWp = "wp.dat";
constexpr const char* kTemp = "temp.tmp";
constexpr const char* kGm = "gm.txt";
constexpr const char* kDir6 = "old.dir";
constexpr const char* kMb6 = "old.mb";
constexpr const char* kWp6 = "old.wp";
// The pinned present moment of every run.
constexpr const char* kNow = "BBS_TEST_NOW=251201120000";

using Files = std::map<std::string, Bytes>;

// ---------------------------------------------------------------- fixtures

DirRecord message(uint16_t pos, uint32_t offset, const Bytes& text, char status,
                  bbs::PackedDate date) {
  DirRecord r =
      bbs::test::make_dir(pos, offset, static_cast<uint16_t>(text.size()), status);
  char bid[13];
  std::snprintf(bid, sizeof bid, "BID%04u", pos);
  std::memcpy(r.chars(bbs::dir_off::bid), bid, std::strlen(bid));
  char subject[32];
  std::snprintf(subject, sizeof subject, "subject of %u", pos);
  std::memset(r.chars(bbs::dir_off::subject), 0, 80);
  std::memcpy(r.chars(bbs::dir_off::subject), subject, std::strlen(subject));
  r.set_date(bbs::dir_off::date, date);
  r.set_date(bbs::dir_off::r_date, date);
  return r;
}

WpRecord wp_entry(const char* call, uint16_t p1, uint16_t p2, uint16_t p3, bool deleted) {
  WpRecord w;
  std::memcpy(w.bytes.data() + bbs::wp_off::call, call, std::strlen(call));
  std::memset(w.bytes.data() + bbs::wp_off::flags, ' ', 5);
  if (deleted) w.bytes[bbs::wp_off::flags] = 'D';
  std::memset(w.bytes.data() + bbs::wp_off::home_address, ' ', 36);
  std::memcpy(w.bytes.data() + bbs::wp_off::home_address, call, std::strlen(call));
  w.set_u16(bbs::wp_off::msg_ptr_1, p1);
  w.set_u16(bbs::wp_off::msg_ptr_2, p2);
  w.set_u16(bbs::wp_off::msg_ptr_3, p3);
  w.set_u16(bbs::wp_off::aux_word, 7);  // not a message number
  w.bytes[bbs::wp_off::aux_d] = 20;
  return w;
}

// n numbered CR LF lines of text.
Bytes lines(unsigned n, const char* text) {
  Bytes out;
  for (unsigned i = 1; i <= n; ++i) out += std::to_string(i) + " " + text + "\r\n";
  return out;
}

// A small 0.70 store with something for every mode to do: killed, removed,
// old and recent messages, texts out of order with dead bytes between them,
// a text holding a NUL, one with a line longer than a read piece, texts
// long enough for the new message base to go out in several writes, dir2
// records on both sides of the cut-off, and White Pages entries pointing
// at live, removed and missing messages, one of them deleted.
Files sweep_store() {
  struct Msg {
    char status;   // K = killed
    bool removed;  // number already 0
    bbs::PackedDate date;
    Bytes text;
  };
  const bbs::PackedDate old_date{25, 6, 1}, new_date{25, 11, 28};
  const std::vector<Msg> msgs = {
      {' ', false, old_date, "R:250601/1200Z @:QA1ABC.#13.JPN.AS\r\nfirst body\r\n"},
      {'K', false, new_date, "killed text\r\n"},
      {' ', true, old_date, "long removed text\r\n"},
      {' ', false, new_date, Bytes("with a NUL \0 inside\r\n", 21)},
      {' ', false, old_date, Bytes(450, 'x') + "\r\nafter the long line\r\n"},
      {'K', false, old_date, "another killed\r\n"},
      {' ', false, new_date, "last line without line feed"},
      {' ', false, new_date,
       lines(380, "a line of a long text, long enough to cross a buffer")},
      {' ', false, new_date,
       lines(700, "and another one, so the new message base needs more than one write")},
      {' ', false, old_date, "the end\r\n"},
  };
  // Texts go into the mb file in reverse order, each after a dead gap.
  Bytes mb;
  std::vector<uint32_t> offsets(msgs.size());
  for (size_t i = msgs.size(); i-- > 0;) {
    mb += "dead bytes\x1A";
    offsets[i] = static_cast<uint32_t>(mb.size());
    mb += msgs[i].text + "\x1A";
  }
  std::vector<DirRecord> dir;
  for (size_t i = 0; i < msgs.size(); ++i) {
    uint16_t pos = static_cast<uint16_t>(i + 1);
    DirRecord r = message(pos, offsets[i], msgs[i].text, msgs[i].status, msgs[i].date);
    if (msgs[i].removed) r.set_number(0);
    dir.push_back(r);
  }
  std::vector<DirRecord> dir2;
  for (uint16_t i = 0; i < 3; ++i) {
    DirRecord r = message(static_cast<uint16_t>(900 + i), 0, "", ' ',
                          i == 1 ? bbs::PackedDate{24, 1, 1} : new_date);
    r.set_number(0);
    dir2.push_back(r);
  }
  const std::vector<WpRecord> wp = {
      wp_entry("QA1ABC", 1, 4, 8, false), wp_entry("QB2XYZ", 2, 3, 0, false),
      wp_entry("QC3DEF", 6, 0, 99, true), wp_entry("QD4GHI", 0, 0, 0, false),
      wp_entry("QE5JKL", 5, 7, 1, false), wp_entry("QF6MNO", 10, 9, 0, false),
  };
  return {
      {"cfg.bbs", bbs::test::cfg_text()},
      {kDir, bbs::test::records(dir)},
      {kDir2, bbs::test::records(dir2)},
      {kMb, mb},
      {kWp, bbs::test::records(wp)},
      {kGm,
       "; kill everything older than a month, but keep QC3DEF's\r\n"
       "A0100       >*\r\n"
       "A9000       <QC3DEF\r\n"},
  };
}

Bytes digits(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, v);
  return buf;
}

// The 0.60 sources: three messages (one killed) with R: header lines that
// teach the White Pages, and a 0.60 White Pages file of three entries.
Files lift_store() {
  struct Msg6 {
    char status;
    const char* from;
    Bytes text;  // subject line first; lines end in CR
  };
  const std::vector<Msg6> msgs = {
      {' ', "QA1ABC",
       "first subject\rR:251120/0800Z @:QB2XYZ.#13.JPN.AS Z:12345\rbody one\r"},
      {'K', "QC3DEF", "killed\rbody\r"},
      {' ', "QC3DEF",
       "third subject\rR:251121/0900Z 77@QB2XYZ.#13.JPN.AS\r" + Bytes(300, 'y') +
           "\rbody three\r"},
      {' ', "QD4GHI", "no headers here\rjust a body\r"},
  };
  Bytes dir6, mb6;
  for (size_t i = 0; i < msgs.size(); ++i) {
    Bytes rec(256, ' ');
    rec.replace(0, 5, digits(static_cast<unsigned>(i + 1), 5));
    rec[5] = 'P';
    rec[8] = msgs[i].status;
    rec.replace(13, 6, "QZ9ZZZ");
    rec.replace(19, 6, "QA1ABC");
    rec.replace(25, 6, msgs[i].from);
    rec.replace(31, 10, "2511" + digits(static_cast<unsigned>(20 + i), 2) + "1030");
    rec.replace(71, 12, "B6X" + digits(static_cast<unsigned>(i + 1), 4) + "     ");
    rec.replace(87, 5, digits(static_cast<unsigned>(mb6.size() / 128 + 1), 5));
    dir6 += rec;
    Bytes text = msgs[i].text + "\x1A";
    text.resize((text.size() + 127) / 128 * 128, '\0');
    mb6 += text;
  }
  Bytes wp6;
  for (const char* call : {"QA1ABC", "QE5JKL", "QB2XYZ"}) {
    Bytes rec(128, ' ');
    auto put = [&rec](size_t off, size_t width, const Bytes& text) {
      rec.replace(off, width, (text + Bytes(width, ' ')).substr(0, width));
    };
    put(0, 6, call);
    put(6, 18, "250101250202??????");
    put(24, 5, "00042");
    put(34, 16, "word more");
    put(50, 16, "?");
    put(66, 6, "12345");
    put(72, 6, "QB2XYZ");
    wp6 += rec;
  }
  // A 0.70 White Pages file that the learning updates and extends.
  const std::vector<WpRecord> wp = {wp_entry("QA1ABC", 1, 0, 1, false),
                                    wp_entry("QZ8YYY", 0, 0, 1, false)};
  return {
      {"cfg.bbs", bbs::test::cfg_text()}, {kDir6, dir6}, {kMb6, mb6}, {kWp6, wp6},
      {kWp, bbs::test::records(wp)},
  };
}

// ------------------------------------------------------------------ store

Files snapshot(const std::string& folder) {
  Files files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file())
      files[e.path().filename().string()] = bbs::test::read_file(e.path().string());
  return files;
}

void materialize(const std::string& folder, const Files& files) {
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

Bytes file_of(const Files& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? Bytes() : it->second;
}

std::string bid_of(const DirRecord& r) {
  const char* p = r.chars(bbs::dir_off::bid);
  return std::string(p, strnlen(p, 12));
}

// The text at offset: up to the first ^Z, or nothing when the offset lies
// outside the file.
std::optional<Bytes> text_at(const Bytes& mb, uint32_t offset) {
  if (offset >= mb.size()) return std::nullopt;
  size_t end = mb.find('\x1A', offset);
  if (end == Bytes::npos) end = mb.size();
  return mb.substr(offset, end - offset);
}

// A dir record without the fields that the modes rewrite.
Bytes dir_stable(const DirRecord& r) {
  Bytes b(reinterpret_cast<const char*>(r.bytes.data()), DirRecord::kSize);
  for (auto [off, n] :
       std::initializer_list<std::pair<size_t, size_t>>{{bbs::dir_off::number, 2},
                                                        {bbs::dir_off::status, 1},
                                                        {bbs::dir_off::text_offset, 4},
                                                        {bbs::dir_off::next, 4},
                                                        {bbs::dir_off::new_offset, 4}})
    b.replace(off, n, n, '\0');
  return b;
}

Bytes wp_stable(const WpRecord& w) {
  Bytes b(reinterpret_cast<const char*>(w.bytes.data()), WpRecord::kSize);
  b.replace(bbs::wp_off::msg_ptr_1, 4, 4, '\0');
  b.replace(bbs::wp_off::msg_ptr_3, 2, 2, '\0');
  return b;
}

// What a White Pages message number names in a directory: the bid of the
// record at that position, "-" for none, "past" beyond the end.
std::string resolve(const std::vector<DirRecord>& dir, uint16_t m) {
  if (m == 0) return "-";
  if (m > dir.size()) return "past";
  return bid_of(dir[m - 1]);
}

std::string names_of(const std::vector<DirRecord>& dir, const WpRecord& w) {
  return resolve(dir, w.u16(bbs::wp_off::msg_ptr_1)) + "," +
         resolve(dir, w.u16(bbs::wp_off::msg_ptr_2)) + "," +
         resolve(dir, w.u16(bbs::wp_off::msg_ptr_3));
}

// --------------------------------------------------------- intact checks

// The marker of a committed switch, beside dir.
const std::string kMarker = std::string(kDir) + ".switch";

// The store in `folder` as the next run of any mode will find it: a switch
// that a stopped run had committed (its marker is there) is finished
// first. The marker names each new file ("work", with its device and inode
// on the line "new") and the file it replaces ("target"); a new file that
// still waits under its work name takes the target's name, and an old file
// that an exchange left under the work name is removed.
Files settled(const std::string& folder) {
  Files c = snapshot(folder);
  auto marker = c.find(kMarker);
  if (marker == c.end()) return c;
  std::istringstream in(marker->second);
  std::string line, work, target;
  while (std::getline(in, line)) {
    if (line.rfind("work ", 0) == 0) work = line.substr(5);
    if (line.rfind("target ", 0) == 0) target = line.substr(7);
    if (line.rfind("new ", 0) != 0 || !c.count(work)) continue;
    unsigned long long dev = 0, ino = 0;
    std::istringstream(line.substr(4)) >> dev >> ino;
    struct stat st;
    if (::stat((folder + "/" + work).c_str(), &st) == 0 && st.st_ino == ino)
      c[target] = c[work];
    c.erase(work);
  }
  return c;
}

// Every message live after the reference run is live in `c` exactly once,
// with its record and its text where text_offset points in the mb file;
// every archived record is somewhere; every White Pages entry is there and
// (unless `wp_targets` is off) names the same messages as before the run or
// as after it.
std::vector<std::string> store_losses(const Files& o, const Files& f,
                                      const Files& stopped, bool wp_targets) {
  // `stopped` is the store as settled() gives it.
  std::vector<std::string> losses;
  const Files& c = stopped;
  const auto odir = records_of<DirRecord>(o, kDir), fdir = records_of<DirRecord>(f, kDir),
             cdir = records_of<DirRecord>(c, kDir);
  const Bytes omb = file_of(o, kMb), cmb = file_of(c, kMb);
  for (const DirRecord& fr : fdir) {
    if (fr.number() == 0) continue;
    const std::string bid = bid_of(fr);
    auto orig = std::find_if(odir.begin(), odir.end(),
                             [&](const DirRecord& r) { return bid_of(r) == bid; });
    if (orig == odir.end()) {
      losses.push_back(bid + ": not a message of the store");
      continue;
    }
    std::vector<const DirRecord*> live;
    for (const DirRecord& r : cdir)
      if (r.number() != 0 && bid_of(r) == bid) live.push_back(&r);
    if (live.size() != 1) {
      losses.push_back(bid + ": live " + std::to_string(live.size()) + " times");
      continue;
    }
    const DirRecord& cr = *live[0];
    if (dir_stable(cr) != dir_stable(*orig) ||
        (cr.status() != orig->status() && cr.status() != fr.status()))
      losses.push_back(bid + ": record changed");
    if (text_at(cmb, cr.text_offset()) != text_at(omb, orig->text_offset()))
      losses.push_back(bid + ": text not found");
  }
  const auto cdir2 = records_of<DirRecord>(c, kDir2);
  for (const DirRecord& fr : records_of<DirRecord>(f, kDir2)) {
    auto same = [&](const DirRecord& r) { return bid_of(r) == bid_of(fr); };
    if (std::none_of(cdir2.begin(), cdir2.end(), same) &&
        std::none_of(cdir.begin(), cdir.end(), same))
      losses.push_back(bid_of(fr) + ": archived record gone");
  }
  const auto owp = records_of<WpRecord>(o, kWp), fwp = records_of<WpRecord>(f, kWp),
             cwp = records_of<WpRecord>(c, kWp);
  size_t ci = 0, oi = 0;
  for (const WpRecord& fw : fwp) {
    const Bytes key = wp_stable(fw);
    while (ci < cwp.size() && wp_stable(cwp[ci]) != key) ++ci;
    while (oi < owp.size() && wp_stable(owp[oi]) != key) ++oi;
    const std::string call(reinterpret_cast<const char*>(fw.bytes.data()), 6);
    if (ci == cwp.size() || oi == owp.size()) {
      losses.push_back("WP " + call + ": entry gone");
      break;
    }
    const std::string now = wp_targets ? names_of(cdir, cwp[ci]) : "";
    if (wp_targets && now != names_of(odir, owp[oi]) && now != names_of(fdir, fw))
      losses.push_back("WP " + call + ": names " + now + ", before " +
                       names_of(odir, owp[oi]) + ", after " + names_of(fdir, fw));
    ++ci;
    ++oi;
  }
  return losses;
}

std::vector<std::string> sweep_losses(const Files& o, const Files& f, const Files& c) {
  return store_losses(o, f, c, true);
}

bool record_prefix(const Bytes& part, const Bytes& whole, size_t size) {
  size_t n = part.size() / size * size;
  return n <= whole.size() && whole.compare(0, n, part, 0, n) == 0;
}

// The learning rewrites these White Pages fields of an existing entry.
Bytes wp_learned_stable(const WpRecord& w) {
  Bytes b(reinterpret_cast<const char*>(w.bytes.data()), WpRecord::kSize);
  b.replace(bbs::wp_off::update_date, 3, 3, '\0');
  b[bbs::wp_off::flags + 4] = '\0';
  b.replace(bbs::wp_off::zip_code, 42, 42, '\0');
  return b;
}

// The converter only reads the 0.60 files; the 0.70 dir and mb files
// grow as prefixes of the result; White Pages entries that were there stay
// in place (learned fields aside), new ones are those of the result.
std::vector<std::string> lift_dir_losses(const Files& o, const Files& f, const Files& c) {
  std::vector<std::string> losses;
  for (const char* src : {kDir6, kMb6, kWp6})
    if (file_of(c, src) != file_of(o, src))
      losses.push_back(std::string(src) + " changed");
  if (!record_prefix(file_of(c, kDir), file_of(f, kDir), DirRecord::kSize))
    losses.push_back("dir is not a prefix of the result");
  if (!record_prefix(file_of(c, kMb), file_of(f, kMb), 1))
    losses.push_back("mb is not a prefix of the result");
  const auto owp = records_of<WpRecord>(o, kWp), fwp = records_of<WpRecord>(f, kWp),
             cwp = records_of<WpRecord>(c, kWp);
  if (cwp.size() < owp.size() || cwp.size() > fwp.size()) {
    losses.push_back("WP holds " + std::to_string(cwp.size()) + " entries");
    return losses;
  }
  for (size_t i = 0; i < cwp.size(); ++i) {
    bool same = i < owp.size()
                    ? wp_learned_stable(cwp[i]) == wp_learned_stable(owp[i])
                    : std::memcmp(cwp[i].bytes.data(), fwp[i].bytes.data(), 6) == 0;
    if (!same) losses.push_back("WP entry " + std::to_string(i + 1) + " damaged");
  }
  return losses;
}

// The White Pages conversion replaces the file: it is the old one, or the
// converted entries so far.
std::vector<std::string> lift_wp_losses(const Files& o, const Files& f, const Files& c) {
  std::vector<std::string> losses;
  if (file_of(c, kWp6) != file_of(o, kWp6)) losses.push_back("old.wp changed");
  const Bytes cwp = file_of(c, kWp);
  if (cwp != file_of(o, kWp) && !record_prefix(cwp, file_of(f, kWp), WpRecord::kSize))
    losses.push_back("WP is neither the old file nor a prefix of the result");
  return losses;
}

// -------------------------------------------------------------------- BBS

constexpr const char* kBbsBid = "BBS0001";
const Bytes kBbsText =
    "R:251130/2300Z @:QA9BBS.#13.JPN.AS\r\na message the BBS took in\r\n";

// The message the BBS takes in, for a store whose mb file holds `mb_size`
// bytes and whose dir file `records` records.
DirRecord bbs_record(uint32_t mb_size, size_t records) {
  DirRecord r =
      message(static_cast<uint16_t>(records + 1), mb_size, kBbsText, ' ', {25, 11, 30});
  std::memset(r.chars(bbs::dir_off::bid), 0, 12);
  std::memcpy(r.chars(bbs::dir_off::bid), kBbsBid, std::strlen(kBbsBid));
  std::memset(r.chars(bbs::dir_off::subject), 0, 80);
  std::memcpy(r.chars(bbs::dir_off::subject), "taken in by the BBS", 19);
  return r;
}

void append_to(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

// As the BBS takes in a message: its text and ^Z at the end of the mb file,
// then its record, pointing there, at the end of the dir file; each file
// opened by its name, appended to and closed, whatever mbsweep is doing.
void bbs_take_in(const std::string& folder) {
  const std::string mb = folder + "/" + kMb, dir = folder + "/" + kDir;
  const auto size = [](const std::string& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? uintmax_t{0} : n;
  };
  const auto mb_size = static_cast<uint32_t>(size(mb));
  const size_t records = static_cast<size_t>(size(dir) / DirRecord::kSize);
  append_to(mb, kBbsText + "\x1A");
  append_to(dir, bbs::test::to_bytes(bbs_record(mb_size, records)));
}

// A store as if the BBS's message had been in it from the start: what the
// checks after a round with the BBS measure against.
Files with_bbs_message(Files f) {
  const auto mb_size = static_cast<uint32_t>(file_of(f, kMb).size());
  const size_t records = file_of(f, kDir).size() / DirRecord::kSize;
  f[kMb] += kBbsText + "\x1A";
  f[kDir] += bbs::test::to_bytes(bbs_record(mb_size, records));
  return f;
}

// ------------------------------------------------------------------- runs

struct Mode {
  std::string name;
  std::vector<std::string> args;
  std::function<Files()> fixture;
  std::function<std::vector<std::string>(const Files&, const Files&, const Files&)>
      losses;
  // Whether the BBS may take in messages beside the mode: every mode of
  // mbsweep; mblift converts a store that no BBS uses yet.
  bool beside_bbs = false;
};

struct LogEntry {
  std::string what, a, b;
};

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

// The file kind that the report names for an operation on `name`, or ""
// when the harness does not know the file (a work file beside the temp
// file; then any kind is accepted).
std::string kind_text(const std::string& name) {
  const std::string base = fs::path(name).filename().string();
  if (base == kTemp) return "file: temp";
  for (auto [file, text] : {std::pair{kDir2, "file: dir"},
                            {kDir, "file: dir"},
                            {kMb, "file: mb"},
                            {kWp, "file: wp"}})
    if (base == file) return text;
  return "";
}

// Rebuilt files reach the disk before the rename that puts them in place,
// and the folder right after it, before anything else is written; nothing
// written is left unflushed when a switch commits (the rename that puts
// its marker in place). A probe that proves a rename is no file of the
// store and need not reach the disk.
std::vector<std::string> ordering_faults(const std::vector<LogEntry>& log) {
  std::vector<std::string> faults;
  std::set<std::string> dirty;
  std::string renamed, folder;  // the last rename's target, its folder
  for (const LogEntry& e : log) {
    const bool mutates = e.what == "write" || e.what == "truncate" || e.what == "fsync" ||
                         e.what == "rename";
    if (!renamed.empty() && mutates) {
      if (!(e.what == "fsync" && e.a == folder))
        faults.push_back("folder not flushed right after renaming to " + renamed);
      renamed.clear();
    }
    if (e.what == "write" || e.what == "truncate" || e.what == "open-empty")
      dirty.insert(e.a);
    if (e.what == "fsync") dirty.erase(e.a);
    if (e.what == "rename" && e.b.find(".probe") == std::string::npos) {
      if (dirty.count(e.a))
        faults.push_back(e.a + " renamed to " + e.b + " before it was flushed");
      dirty.erase(e.a);
      if (e.b == kMarker)
        for (const std::string& d : dirty)
          faults.push_back(d + " not flushed before the commit");
      renamed = e.b;
      folder = fs::path(e.b).parent_path().string();
      if (folder.empty()) folder = ".";
    }
  }
  if (!renamed.empty())
    faults.push_back("folder not flushed after renaming to " + renamed);
  return faults;
}

struct Harness {
  std::string bin_dir, shim, work;
  std::string self;  // this program, which also plays the BBS
  std::string dump;  // when set, each mode's store before and after goes here

  bbs::test::RunResult run(const Mode& m, const std::vector<std::string>& fault) {
    std::vector<std::string> argv = {bin_dir + "/" + m.args[0]};
    argv.insert(argv.end(), m.args.begin() + 1, m.args.end());
    std::vector<std::string> env = {kNow, "LD_PRELOAD=" + shim,
                                    "BBS_FAULT_LOG=" + log_path(), "BBS_FAULT_NOSYNC=1"};
    env.insert(env.end(), fault.begin(), fault.end());
    fs::remove(log_path());
    return bbs::test::run_program(argv, store_path(), "", env);
  }
  std::string store_path() const { return work + "/store"; }
  std::string log_path() const { return work + "/ops.log"; }
};

// The names of the files that differ between two stores.
std::string differing(const Files& a, const Files& b) {
  std::string names;
  const Files ca = comparable(a), cb = comparable(b);
  for (const auto& [name, content] : ca)
    if (!cb.count(name) || cb.at(name) != content) names += " " + name;
  for (const auto& [name, content] : cb)
    if (!ca.count(name)) names += " +" + name;
  return names;
}

struct Tally {
  unsigned tried = 0, reports = 0, failures = 0, intact = 0, restored = 0, losses = 0;
  unsigned as_twice = 0;  // restored to the result of two undisturbed runs
  std::vector<std::string> notes;
  void note(const std::string& s) {
    if (notes.size() < 12) notes.push_back(s);
  }
};

// One disturbed run and its checks. Returns false when the fault did not
// fire (the run went through undisturbed).
bool disturbed_run(Harness& h, const Mode& m, const Files& original,
                   const Files& reference, const Files& twice, const std::string& op,
                   const std::string& err, unsigned k, Tally& t) {
  materialize(h.store_path(), original);
  const auto res = h.run(m, {"BBS_FAULT_OP=" + op, "BBS_FAULT_AT=" + std::to_string(k),
                             "BBS_FAULT_ERR=" + err});
  const auto log = read_log(h.log_path());
  auto fired = std::find_if(log.begin(), log.end(), [](const LogEntry& e) {
    return e.what == "inject" || e.what == "kill";
  });
  const std::string tag = m.name + " " + op + "#" + std::to_string(k) + " " + err;
  if (fired == log.end()) {
    if (res.exit_code != 0 ||
        comparable(snapshot(h.store_path())) != comparable(reference)) {
      ++t.losses;
      t.note(tag + ": undisturbed run differs from the reference");
    }
    return false;
  }
  ++t.tried;
  if (fired->what == "inject") {
    ++t.failures;
    std::string kind = kind_text(fired->b);
    if (fired->b == "." || fs::is_directory(h.store_path() + "/" + fired->b)) {
      // A folder is flushed for the name that changed last in it.
      for (auto it = fired; it != log.begin();) {
        --it;
        if (it->what == "rename" || it->what == "unlink" || it->what == "open-empty") {
          kind = kind_text(it->what == "rename" ? it->b : it->a);
          break;
        }
      }
    }
    const std::string opname = op == "rename" ? "mode: rename " : "mode: write ";
    // The report, exactly (any kind where the harness does not know the
    // file), then the program's line that names the file with the injected
    // error as its reason: one line, and nothing after it.
    const std::string head = "\aFile I/O error:  " + opname + kind;
    const std::string tail = "\nAbort end. \n" + m.args[0] + ": ";
    const std::string reason =
        ": " + std::string(std::strerror(err == std::string("EIO") ? EIO : ENOSPC)) +
        "\n";
    const size_t at = res.err.rfind(head);
    const size_t line =
        at == std::string::npos ? at : res.err.find(tail, at + head.size());
    const bool ends =
        line != std::string::npos &&
        (!kind.empty() ? line == at + head.size() : res.err.find('\n', at) == line) &&
        res.err.ends_with(reason) &&
        res.err.find('\n', line + tail.size()) == res.err.size() - 1;
    if (res.exit_code == 16 && ends)
      ++t.reports;
    else
      t.note(tag + " on " + fired->b + ": exit " + std::to_string(res.exit_code) +
             ", stderr \"" + res.err + "\"");
  }
  const auto lost = m.losses(original, reference, settled(h.store_path()));
  if (lost.empty()) ++t.intact;
  for (const auto& l : lost) t.note(tag + " at " + fired->b + ": " + l);
  const auto rerun = h.run(m, {});
  const Files result = comparable(snapshot(h.store_path()));
  const bool same = rerun.exit_code == 0 &&
                    (result == comparable(reference) || result == comparable(twice));
  if (same) {
    ++t.restored;
    if (result != comparable(reference)) ++t.as_twice;
  } else {
    t.note(tag + " at " + fired->b + ": rerun exit " + std::to_string(rerun.exit_code) +
           ", differs in" + differing(reference, result));
  }
  if (!lost.empty() || !same) ++t.losses;
  return true;
}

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

// Nothing of the store is lost once the BBS took in its message: every
// message of the reference and the BBS's own live once, each text where its
// record points; no work file or marker left. The White Pages numbers are
// not compared: a number beyond the directory now goes to the new message.
void check_with_bbs(const Files& original, const Files& reference, const Files& twice,
                    const Files& now, const std::string& tag, BbsTally& t) {
  // The run and its rerun can amount to two runs, and a second mode 2 run
  // drops the archived records older than keep_months.
  Files expected = with_bbs_message(reference);
  expected[kDir2] = file_of(twice, kDir2);
  auto lost = store_losses(with_bbs_message(original), expected, now, false);
  for (const auto& [name, content] : now)
    if (name.rfind(kTemp, 0) == 0 && name != kTemp) lost.push_back(name + " left behind");
  if (now.count(kMarker)) lost.push_back(kMarker + " left behind");
  if (lost.empty()) {
    ++t.kept;
    return;
  }
  ++t.losses;
  for (const auto& l : lost) t.note(tag + ": " + l);
}

// The disturbed run again; then the BBS takes in a message before the
// rerun, which finishes, discards or refuses what the stopped run left.
void bbs_before_rerun(Harness& h, const Mode& m, const Files& original,
                      const Files& reference, const Files& twice,
                      const std::vector<std::string>& fault, const std::string& tag,
                      BbsTally& t) {
  materialize(h.store_path(), original);
  h.run(m, fault);
  bbs_take_in(h.store_path());
  const Files stopped = snapshot(h.store_path());
  const auto rerun = h.run(m, {});
  ++t.tried;
  t.outcome(rerun);
  if (rerun.exit_code == 1 &&
      rerun.err.find("switch cannot be finished") != std::string::npos) {
    // A refusal must touch nothing; what it leaves is for the operator.
    ++t.refused;
    if (snapshot(h.store_path()) != stopped) {
      ++t.losses;
      t.note(tag + ": the refusing rerun changed the store");
    }
    t.note(tag + ": refused: " + rerun.err);
    return;
  }
  if (rerun.exit_code != 0) {
    ++t.losses;
    t.note(tag + ": rerun exit " + std::to_string(rerun.exit_code) + ", stderr \"" +
           rerun.err + "\"");
    return;
  }
  check_with_bbs(original, reference, twice, snapshot(h.store_path()), tag + " then BBS",
                 t);
}

// The BBS takes in a message while the run waits just before its k-th
// operation. The run goes on and keeps the message, or stops before its
// commit because the store changed; either way an undisturbed rerun ends
// with every message. Returns false when the run has fewer operations.
bool bbs_during_run(Harness& h, const Mode& m, const Files& original,
                    const Files& reference, const Files& twice, unsigned k, BbsTally& t) {
  materialize(h.store_path(), original);
  const auto res = h.run(
      m, {"BBS_FAULT_OP=any", "BBS_FAULT_AT=" + std::to_string(k), "BBS_FAULT_ERR=RUN",
          "BBS_FAULT_CMD='" + h.self + "' --bbs-take-in '" + h.store_path() + "'"});
  const auto log = read_log(h.log_path());
  auto at = std::find_if(log.begin(), log.end(),
                         [](const LogEntry& e) { return e.what == "run"; });
  if (at == log.end()) return false;
  const std::string tag =
      m.name + " BBS at " + at->a + "#" + std::to_string(k) + " " + at->b;
  ++t.tried;
  t.outcome(res);
  const bool stopped =
      res.exit_code == 1 &&
      res.err.find("\astore changed while mbsweep ran: ") != std::string::npos;
  if (stopped) {
    ++t.changed;
    // Stopped before its commit, the work files removed: the store holds
    // the old files (kill-flag passes aside) and the new message.
    for (const auto& [name, content] : snapshot(h.store_path()))
      if ((name.rfind(kTemp, 0) == 0 && name != kTemp) || name.rfind(kMarker, 0) == 0)
        t.note(tag + ": " + name + " left after the refusal");
  } else if (res.exit_code != 0) {
    ++t.losses;
    t.note(tag + ": exit " + std::to_string(res.exit_code) + ", stderr \"" + res.err +
           "\"");
    return true;
  }
  const auto rerun = h.run(m, {});
  if (rerun.exit_code != 0) {
    ++t.losses;
    t.note(tag + ": rerun exit " + std::to_string(rerun.exit_code) + ", stderr \"" +
           rerun.err + "\"");
    return true;
  }
  check_with_bbs(original, reference, twice, snapshot(h.store_path()), tag, t);
  return true;
}

void print_bbs(const char* what, const BbsTally& t) {
  std::printf(
      "    %-34s %4u runs  kept %4u/%-4u  (discarded %u, carried over %u, refused %u, "
      "stopped as changed %u)  losses %u\n",
      what, t.tried, t.kept, t.tried, t.discarded, t.carried, t.refused, t.changed,
      t.losses);
}

bool run_mode(Harness& h, const Mode& m) {
  const Files original = m.fixture();
  materialize(h.store_path(), original);
  const auto ref = h.run(m, {});
  const Files reference = snapshot(h.store_path());
  const auto log = read_log(h.log_path());
  const Bytes log_text =
      fs::exists(h.log_path()) ? bbs::test::read_file(h.log_path()) : "";
  // A stopped run can have finished its work, so the rerun is a second run:
  // its result is that of two undisturbed runs, which differs from that of
  // one only where the second run trims what the first one added (mode 2:
  // dir2 drops the archived records older than keep_months).
  const auto again = h.run(m, {});
  const Files twice = snapshot(h.store_path());
  if (!h.dump.empty()) {
    std::string key = m.name;
    std::replace(key.begin(), key.end(), ' ', '-');
    materialize(h.dump + "/" + key + "/before", original);
    materialize(h.dump + "/" + key + "/after", reference);
    bbs::test::write_file(h.dump + "/" + key + "/ops.log", log_text);
  }
  Tally t;
  if (ref.exit_code != 0 || again.exit_code != 0) {
    std::printf("%s: the undisturbed run failed (exit %d): %s\n", m.name.c_str(),
                ref.exit_code, ref.err.c_str());
    return false;
  }
  for (const auto& f : ordering_faults(log)) t.note(m.name + ": " + f);
  const bool ordered = t.notes.empty();
  unsigned ops = 0;
  for (const LogEntry& e : log)
    if (e.what == "write" || e.what == "truncate" || e.what == "fsync" ||
        e.what == "rename")
      ++ops;

  // Each disturbed run, and again with the BBS taking in a message before
  // the rerun.
  BbsTally before, during;
  auto disturb = [&](const std::string& op, const std::string& err, unsigned k) {
    if (!disturbed_run(h, m, original, reference, twice, op, err, k, t)) return false;
    if (m.beside_bbs)
      bbs_before_rerun(h, m, original, reference, twice,
                       {"BBS_FAULT_OP=" + op, "BBS_FAULT_AT=" + std::to_string(k),
                        "BBS_FAULT_ERR=" + err},
                       m.name + " " + op + "#" + std::to_string(k) + " " + err, before);
    return true;
  };
  for (const char* op : {"write", "fsync", "rename"})
    for (const char* err : {"ENOSPC", "EIO"})
      for (unsigned k = 1; disturb(op, err, k); ++k) {
      }
  // A disk that fills up: a short write, then ENOSPC for good.
  for (unsigned k = 1; disturb("full", "ENOSPC", k); ++k) {
  }
  // Kills: before every operation while they are few, else a spread.
  const unsigned step = ops <= 150 ? 1 : ops / 150 + 1;
  for (unsigned k = 1; k <= ops + 1; k += step) disturb("any", "KILL", k);
  // The BBS at work while the run waits before each operation, spread the
  // same way.
  if (m.beside_bbs)
    for (unsigned k = 1; k <= ops + 1; k += step)
      bbs_during_run(h, m, original, reference, twice, k, during);

  std::printf(
      "%-14s injections %4u  clean reports %4u/%-4u  intact %4u/%-4u  restored by rerun %4u/%-4u  losses %u%s\n",
      m.name.c_str(), t.tried, t.reports, t.failures, t.intact, t.tried, t.restored,
      t.tried, t.losses, ordered ? "" : "  (flush order faults)");
  if (t.as_twice)
    std::printf("    %u reruns gave the result of two undisturbed runs:%s\n", t.as_twice,
                differing(reference, twice).c_str());
  if (m.beside_bbs) {
    print_bbs("a BBS message before each rerun:", before);
    print_bbs("a BBS message during the run:", during);
  }
  for (const auto* notes : {&t.notes, &before.notes, &during.notes})
    for (const auto& n : *notes) {
      std::string shown;
      for (char ch : n)
        shown += ch == '\a'   ? std::string("\\a")
                 : ch == '\n' ? std::string("\\n")
                              : std::string(1, ch);
      std::printf("    %s\n", shown.c_str());
    }
  return ordered && t.losses == 0 && t.reports == t.failures && before.losses == 0 &&
         during.losses == 0 && before.refused == 0 &&
         before.tried == before.kept + before.refused;
}

// A switch marker that cannot be read (damaged, or another program's file)
// is never taken for no switch: every mode refuses to run, and the store
// stays as it is.
bool damaged_marker_refused(Harness& h) {
  Files store = sweep_store();
  store[kMarker] = "mbsweep switch 1\ncompaction mb\n";  // cut short
  bool ok = true;
  for (const char* mode : {"0", "1", "2", "K", "W"}) {
    materialize(h.store_path(), store);
    const Mode m{"mbsweep", {"mbsweep", mode}, sweep_store, sweep_losses};
    const auto res = h.run(m, {});
    ok = ok && res.exit_code == 1 &&
         res.err.find("cannot be read") != std::string::npos &&
         snapshot(h.store_path()) == store;
  }
  std::printf("%-14s damaged switch marker: %s\n", "mbsweep",
              ok ? "refused, store kept" : "NOT REFUSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bbs-take-in") {
    bbs_take_in(argv[2]);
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
      {"mbsweep 0", {"mbsweep", "0"}, sweep_store, sweep_losses, true},
      {"mbsweep 1", {"mbsweep", "1"}, sweep_store, sweep_losses, true},
      {"mbsweep 2", {"mbsweep", "2"}, sweep_store, sweep_losses, true},
      {"mbsweep K", {"mbsweep", "K"}, sweep_store, sweep_losses, true},
      {"mbsweep W", {"mbsweep", "W"}, sweep_store, sweep_losses, true},
      {"mblift dir", {"mblift", kDir6, kMb6}, lift_store, lift_dir_losses},
      {"mblift wp", {"mblift", "w", kWp6}, lift_store, lift_wp_losses},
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
