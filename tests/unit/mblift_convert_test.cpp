// The two conversions run in-process on small 0.60 file sets; every 0.70
// file is compared byte for byte with records built here field by field.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fields.h"
#include "mblift/cli.h"
#include "mblift/lift.h"
#include "testutil.h"

// The case tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace bbs {
namespace {

using test::Bytes;
using test::records;
using test::ScratchDir;

constexpr PackedDate kToday{26, 12, 22};
constexpr PackedDate kStampDate{95, 12, 31};
constexpr PackedTime kStampTime{23, 59, 0};

std::string padded(const std::string& text, size_t width, char pad) {
  std::string s = text.substr(0, std::min(text.size(), width));
  s.resize(width, pad);
  return s;
}

// One 0.60 message: its dir6 fields and its text as the mb6 file holds it
// (subject line first, lines ended by CR, ^Z at the end).
struct Msg6 {
  std::string text;
  std::string from = "QC3DEF";
  char status = ' ';
  std::string seqno;  // empty: the position, as five digits
  std::string pn;     // empty: the block the text is put at
};

// Builds the dir6 and mb6 files. Each text starts a new 128-byte block;
// the bytes between blocks and the dir6 bytes the converter does not read
// hold filler that must not show up anywhere.
// Returns the block number of each text.
std::vector<size_t> write_files60(const ScratchDir& dir, const std::vector<Msg6>& msgs) {
  Bytes dir6, mb6;
  std::vector<size_t> blocks;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const Msg6& m = msgs[i];
    mb6.resize((mb6.size() + 127) / 128 * 128, '.');
    char pn[24], seq[24];
    blocks.push_back(mb6.size() / 128 + 1);
    std::snprintf(pn, sizeof pn, "%5zu", blocks.back());
    std::snprintf(seq, sizeof seq, "%05zu", i + 1);
    mb6 += m.text;
    std::string r(256, '~');
    r.replace(dir6_off::seqno, 5, m.seqno.empty() ? seq : padded(m.seqno, 5, ' '));
    r[dir6_off::type] = 'B';
    r[dir6_off::status] = m.status;
    r.replace(dir6_off::to_call, 6, "ALL   ");
    r.replace(dir6_off::at_call, 6, "QA1ABC");
    r.replace(dir6_off::from_call, 6, padded(m.from, 6, ' '));
    r.replace(dir6_off::stamp, 10, "9512312359");
    r.replace(dir6_off::bid, 12, "BID-1 junk!!");
    r.replace(dir6_off::pn, 5, m.pn.empty() ? pn : padded(m.pn, 5, ' '));
    dir6 += r;
  }
  dir.write("old.dir", dir6);
  dir.write("old.mb", mb6);
  return blocks;
}

// What a converted record must hold.
struct Want {
  uint16_t number;
  uint32_t offset;
  uint16_t text_size, body_size;
  std::string subject;
  std::string from = "QC3DEF";
  std::string origin_address;  // empty: none (36 spaces)
  std::string origin_id;
  PackedDate r_date = kStampDate;
  PackedTime r_time = kStampTime;
};

DirRecord converted(const Want& w) {
  DirRecord r;
  auto put = [&](size_t off, const std::string& s) {
    std::memcpy(r.chars(off), s.data(), s.size());
  };
  r.set_number(w.number);
  put(dir_off::type, "B  ");
  r.set_text_size(w.text_size);
  r.set_body_size(w.body_size);
  put(dir_off::to_call, "ALL   ");
  put(dir_off::at_address, padded("QA1ABC", 36, ' '));
  put(dir_off::from_call, padded(w.from, 6, ' '));
  put(dir_off::origin_address, padded(w.origin_address, 36, ' '));
  r.set_date(dir_off::date, kStampDate);
  r.set_time(dir_off::time, kStampTime);
  put(dir_off::subject, padded(w.subject, 80, '\0'));
  put(dir_off::bid, padded("BID-1", 12, '\0'));
  r.set_text_offset(w.offset);
  r.set_date(dir_off::r_date, w.r_date);
  r.set_time(dir_off::r_time, w.r_time);
  put(dir_off::origin_id, padded(w.origin_id, 16, '\0'));
  put(dir_off::spare_text, std::string(10, ' '));
  put(dir_off::local_call, padded("QZ9ZZ", 6, '\0'));
  r.bytes[dir_off::mark] = 'E';
  r.set_next(static_cast<uint16_t>(w.number + 1));
  r.set_prev(static_cast<uint16_t>(w.number - 1));
  return r;
}

// A White Pages entry as the header learning creates it.
WpRecord learned(const std::string& call, PackedDate first, const std::string& home,
                 const std::string& zip, bool bbs) {
  WpRecord w;
  std::memcpy(w.chars(wp_off::call), padded(call, 6, ' ').data(), 6);
  w.set_date(wp_off::first_date, first);
  w.set_date(wp_off::update_date, kToday);
  w.set_date(wp_off::extra_date, {88, 1, 1});
  std::memcpy(w.chars(wp_off::flags), bbs ? "    I" : "     ", 5);
  if (bbs) std::memcpy(w.chars(wp_off::zip_code), padded(zip, 6, ' ').data(), 6);
  std::memcpy(w.chars(wp_off::home_address), padded(home, 36, ' ').data(), 36);
  w.set_u16(wp_off::msg_ptr_3, 1);
  w.bytes[wp_off::aux_d] = 20;
  return w;
}

struct Outcome {
  int code;
  std::string out, err;
};

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

class Lift60 : public ::testing::Test {
 protected:
  Lift60() : clock(kToday, {8, 0, 0}) {}

  // Runs the converter in-process with a CFG.BBS whose data files lie in
  // the scratch folder; out holds what follows the driver's lines.
  Outcome lift(std::vector<std::string> args, const std::string& hour_offset = "0") {
    dir.write("cfg.bbs", test::cfg_text({{2, dir.file("dir.dat")},
                                         {4, dir.file("mb.dat")},
                                         {5, dir.file("wp.dat")},
                                         {12, dir.file("temp.tmp")},
                                         {13, "QZ9ZZ"},
                                         {17, hour_offset}}));
    for (auto& a : args)
      if (a.rfind("old.", 0) == 0) a = dir.file(a);
    args.insert(args.begin(), "mblift");
    args.push_back(dir.file("cfg.bbs"));
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    Console con{std::tmpfile(), std::tmpfile()};
    int code = mblift_main(static_cast<int>(argv.size()), argv.data(), con,
                           ticking ? *ticking : static_cast<const Clock&>(clock));
    Outcome o{code, contents(con.out), contents(con.err)};
    const std::string mark = args[1] == "w" ? "Make WP\n" : "Make dir & mb\n";
    size_t at = o.out.find(mark);
    EXPECT_NE(at, std::string::npos) << o.out;
    if (at != std::string::npos) o.out.erase(0, at + mark.size());
    return o;
  }
  Outcome lift_dir_mb(const std::string& hour_offset = "0") {
    return lift({"old.dir", "old.mb"}, hour_offset);
  }
  // The lines that name the 0.70 files a run created, in this order.
  std::string created(std::initializer_list<const char*> files) const {
    std::string lines;
    for (const char* f : files)
      lines += "mblift: " + dir.file(f) + " did not exist: created\n";
    return lines;
  }

  ScratchDir dir;
  FixedClock clock;
  const Clock* ticking = nullptr;  // in place of clock when set
};

const std::string kR1 = "R:951230/1000Z @:QB2XYZ.#13.JPN.AS #:4711 Z:123-45\r\n";
const std::string kR2a = "R:951231/0500 @:QD4GHI.#27\r\n";  // 20:00 the day before at -9
const std::string kR2b = "R:951230/2200Z 99@QE5JKL.#27.JPN.AS\r\n";
const std::string kNotCall = "R:951230/2200Z @:QA.B\r\n";
const std::string kBodyR = "R:951229/0100Z @:QF6MNO\r\n";

TEST_F(Lift60, TextsAndRecords) {
  const std::string s250(250, 'S'), l250(250, 'L');
  auto cr = [](std::string s) {  // 0.70 line ends to 0.60 ones
    for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at + 1, 1);
    return s;
  };
  struct Case {
    Msg6 in;
    std::string text;  // what the 0.70 mb file receives, ^Z not included
    Want want;         // number, offset and text_size are filled below
    std::string printed_subject;
  } cases[] = {
      {.in = {"No headers\rline one\rline two\r\x1A"},
       .text = "line one\r\nline two\r\n",
       .want = {0, 0, 0, 20, "No headers"},
       .printed_subject = "No headers"},
      {.in = {cr("One header\r\n" + kR1 + "body\r\n") + "\x1A"},
       .text = kR1 + "body\r\n",
       .want = {0,
                0,
                0,
                6,
                "One header",
                "QC3DEF",
                "QB2XYZ.#13.JPN.AS",
                "4711@QB2XYZ",
                {95, 12, 30},
                {10, 0, 0}},
       .printed_subject = "One header"},
      {.in = {cr("Two headers\r\n" + kR2a + kR2b + "body 2\r\n") + "\x1A"},
       .text = kR2a + kR2b + "body 2\r\n",
       .want = {0,
                0,
                0,
                8,
                "Two headers",
                "QC3DEF",
                "QE5JKL.#27.JPN.AS",
                "99@QE5JKL",
                {95, 12, 30},
                {22, 0, 0}},
       .printed_subject = "Two headers"},
      {.in = {cr("Not a call\r\n" + kNotCall + "x\r\n") + "\x1A", "qc3def"},
       .text = kNotCall + "x\r\n",
       .want = {0, 0, 0, static_cast<uint16_t>(kNotCall.size() + 3), "Not a call",
                "qc3def"},
       .printed_subject = "Not a call"},
      // A header line further down counts in text_size only, and its items
      // replace the origin fields.
      {.in = {cr("Late header\r\nfirst\r\n" + kBodyR) + "\x1A"},
       .text = "first\r\n" + kBodyR,
       .want = {0,
                0,
                0,
                7,
                "Late header",
                "QC3DEF",
                "QF6MNO",
                "@QF6MNO",
                {95, 12, 29},
                {1, 0, 0}},
       .printed_subject = "Late header"},
      {.in = {s250 + "\r" + l250 + "\r\x1A"},
       .text = std::string(50, 'S') + "\r\n" + l250 + "\r\n",
       .want = {0, 0, 0, 304, std::string(80, 'S')},
       .printed_subject = std::string(200, 'S')},
      {.in = {"Subject only\x1A"},
       .text = "",
       .want = {0, 0, 0, 0, "Subject only"},
       .printed_subject = "Subject only"},
      {.in = {"Subject and CR\r\x1A"},
       .text = "",
       .want = {0, 0, 0, 0, "Subject and CR"},
       .printed_subject = "Subject and CR"},
      {.in = {"Dropped tail\rkept\rdropped\x1A"},
       .text = "kept\r\n",
       .want = {0, 0, 0, 6, "Dropped tail"},
       .printed_subject = "Dropped tail"},
      // The last text has no ^Z: the end of the file ends it.
      {.in = {"No end mark\rkept\rcut"},
       .text = "kept\r\n",
       .want = {0, 0, 0, 6, "No end mark"},
       .printed_subject = "No end mark"},
  };
  // A killed message in the middle: skipped without the number check.
  std::vector<Msg6> in;
  for (const auto& c : cases) in.push_back(c.in);
  in.insert(in.begin() + 1, Msg6{"Killed\rgone\r\x1A", "QC3DEF", 'K', "77777"});
  const std::vector<size_t> blocks = write_files60(dir, in);
  dir.write("old.dir", dir.read("old.dir") + Bytes(232, '9'));  // not a whole record
  // Longer 0.70 files from before are emptied first.
  dir.write("dir.dat", Bytes(256 * 20, 'x'));
  dir.write("mb.dat", Bytes(5000, 'x'));

  Outcome o = lift_dir_mb("-9");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(
      o.err,
      created({"wp.dat"}) +
          "mblift: 10 messages converted, 0 refused, 3 White Pages entries learned (3 "
          "new)\n");

  std::vector<DirRecord> want;
  Bytes mb, out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Want w = cases[i].want;
    w.number = static_cast<uint16_t>(i == 0 ? 1 : i + 2);
    w.offset = static_cast<uint32_t>(mb.size());
    w.text_size = static_cast<uint16_t>(cases[i].text.size());
    want.push_back(converted(w));
    mb += cases[i].text + "\x1A";
    char line[64];
    std::snprintf(line, sizeof line, "seqno: %5u   pn:%zu\n", w.number,
                  blocks[w.number - 1]);
    out += line + ("subject: " + cases[i].printed_subject + "\n");
  }
  Bytes got = dir.read("dir.dat");
  ASSERT_EQ(got.size(), want.size() * 256);
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(test::to_bytes(test::dir_at(got, i + 1)), test::to_bytes(want[i]))
        << "record " << i + 1;
  EXPECT_EQ(dir.read("mb.dat"), mb);
  EXPECT_EQ(o.out, out);
}

TEST_F(Lift60, WhitePagesLearning) {
  // Existing entries: QG7PQR live (with bytes that must survive), QH8STU
  // only deleted, QB2XYZ padded with NULs (so it is not "QB2XYZ").
  WpRecord keep;
  for (size_t i = 0; i < WpRecord::kSize; ++i)
    keep.bytes[i] = static_cast<uint8_t>(i + 1);
  std::memcpy(keep.chars(wp_off::call), "QG7PQR", 6);
  std::memcpy(keep.chars(wp_off::flags), "  x  ", 5);
  WpRecord gone = learned("QH8STU", {90, 1, 1}, "OLD", "", false);
  gone.bytes[wp_off::flags] = 'D';
  WpRecord nul_padded = learned("QB2XY", {90, 1, 1}, "OLD", "", false);
  std::memcpy(nul_padded.chars(wp_off::call), "QB2XY\0", 6);
  dir.write("wp.dat", records({keep, gone, nul_padded}) + "part");

  write_files60(
      dir, {
               {"Existing\r" + kR1.substr(0, kR1.size() - 1) + "body\r\x1A", "QG7PQR"},
               {"Deleted\r" + kR2b.substr(0, kR2b.size() - 1) + "body\r\x1A", "QH8STU"},
               {"New once\r" + kR1.substr(0, kR1.size() - 1) + "body\r\x1A", "QJ9VWX"},
               {"New twice\rR:951201/0800Z @:QJ9VWX.#99 Z:55\rbody\r\x1A", "QJ9VWX"},
               {"No call\rR:951202/0900Z @:QB2XY.#13\rbody\r\x1A", "qj9vwx"},
               {"No headers\rbody\r\x1A", "QK1ABC"},
               {"First line not a call\r" + kNotCall.substr(0, kNotCall.size() - 1) +
                    "body\r\x1A",
                "QK1ABC"},
               {"Header only\r" + kR1.substr(0, kR1.size() - 1) + "\x1A", "QL2DEF"},
           });
  Outcome o = lift_dir_mb();
  ASSERT_EQ(o.code, 0) << o.err;

  // QG7PQR: rewritten in place, only update_date and home_address change.
  WpRecord keep_after = keep;
  keep_after.set_date(wp_off::update_date, kToday);
  std::memcpy(keep_after.chars(wp_off::home_address),
              padded("QB2XYZ.#13.JPN.AS", 36, ' ').data(), 36);
  // QB2XYZ (BBS of messages 1 and 3): new at message 1, updated at 3.
  WpRecord bbs1 = learned("QB2XYZ", {95, 12, 30}, "QB2XYZ.#13.JPN.AS", "123-45", true);
  const std::vector<WpRecord> want = {
      keep_after,
      gone,
      // Message 5's BBS call "QB2XY " (space padded) is not the NUL-padded
      // entry: that one stays and a new entry follows.
      nul_padded,
      bbs1,
      learned("QH8STU", {95, 12, 30}, "QE5JKL.#27.JPN.AS", "", false),
      learned("QE5JKL", {95, 12, 30}, "QE5JKL.#27.JPN.AS", "", true),
      // QJ9VWX: new as the sender of message 3; message 4 finds it twice,
      // as its sender and as its BBS of entry.
      learned("QJ9VWX", {95, 12, 30}, "QJ9VWX.#99", "55", true),
      learned("QB2XY", {95, 12, 2}, "QB2XY.#13", "", true),
  };
  Bytes got = dir.read("wp.dat");
  ASSERT_EQ(got.size(), want.size() * 128) << "entries";
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(test::to_bytes(test::wp_at(got, i + 1)), test::to_bytes(want[i]))
        << "entry " << i + 1;
}

// A clock a day further on at every reading of its seconds: the entries of
// each message are dated with the day their learning read, not the first.
struct DayPerReading : Clock {
  mutable int64_t readings = 0;
  int64_t seconds() const override { return ++readings * 86400; }
  void now(PackedDate& d, PackedTime& t) const override {
    d = {95, 12, static_cast<uint8_t>(readings)};
    t = {12, 0, 0};
  }
};

TEST_F(Lift60, EachMessageIsLearnedOnTheDayItIsRead) {
  DayPerReading days;
  ticking = &days;
  write_files60(dir, {{"One\rR:951202/0900Z @:QN1AAA.#13\rbody\r\x1A", "QP1AAA"},
                      {"Two\rR:951202/0900Z @:QN2AAA.#13\rbody\r\x1A", "QP2AAA"}});
  ASSERT_EQ(lift_dir_mb().code, 0);
  const Bytes got = dir.read("wp.dat");
  ASSERT_EQ(got.size(), 4u * WpRecord::kSize);
  // Sender and BBS of message 1, then of message 2.
  auto day = [&](size_t entry) {
    return test::wp_at(got, entry).get_date(wp_off::update_date).day;
  };
  EXPECT_NE(day(1), 0);
  EXPECT_EQ(day(2), day(1));
  EXPECT_EQ(day(3), day(1) + 1);
  EXPECT_EQ(day(4), day(1) + 1);
}

TEST_F(Lift60, WhitePagesLookupTakesTheFirstLiveEntry) {
  // A deleted entry, then two live ones of the same call: the first live
  // one is found for the sender and again for the BBS of entry; the others
  // keep every byte.
  WpRecord gone = learned("QM3GHI", {90, 1, 1}, "GONE", "", false);
  gone.bytes[wp_off::flags] = 'D';
  WpRecord first = learned("QM3GHI", {90, 1, 2}, "FIRST", "", false);
  first.set_date(wp_off::update_date, {90, 1, 2});
  WpRecord second = learned("QM3GHI", {90, 1, 3}, "SECOND", "", false);
  dir.write("wp.dat", records({gone, first, second}));
  write_files60(dir, {{"Hi\rR:951202/0900Z @:QM3GHI.#13\rbody\r\x1A", "QM3GHI"}});
  ASSERT_EQ(lift_dir_mb().code, 0);

  WpRecord first_after = learned("QM3GHI", {90, 1, 2}, "QM3GHI.#13", "", true);
  EXPECT_EQ(dir.read("wp.dat"), records({gone, first_after, second}));
}

// The index of calls grows past the table it started with and still finds
// every call at its first record; calls compare as text up to a NUL.
TEST(WpIndex, FindsTheFirstRecordOfEveryCallAsItGrows) {
  WpIndex index;
  index.load(HeldWhitePages{});
  auto call_of = [](unsigned i) {
    char c[7];
    std::snprintf(c, sizeof c, "Q%05u", i);
    return std::string(c, 6);
  };
  for (unsigned i = 0; i < 5000; ++i) index.add(call_of(i).c_str(), i + 1);
  for (unsigned i = 0; i < 5000; i += 2)
    index.add(call_of(i).c_str(), 60000);  // not the first
  index.add("AB\0XYZ", 70000);             // beyond a 16-bit record number: never found
  index.add("AB\0\0\0\0", 6000);
  index.add("AB    ", 6001);
  for (unsigned i = 0; i < 5000; ++i)
    ASSERT_EQ(index.find(call_of(i).c_str()), i + 1) << i;
  EXPECT_EQ(index.find("AB\0QQQ"), 6000);
  EXPECT_EQ(index.find("AB    "), 6001);
  EXPECT_EQ(index.find("AB   \0"), 0);
  EXPECT_EQ(index.find("Q99999"), 0);
}

// The learned entries reach the file when the run ends, also when it ends
// with an error: every update and append made before the error is there,
// each record whole, and a remainder of less than a record stays as it was
// unless an entry is appended over it. A file of 32,767 entries takes no
// new one (said once) and still takes every update; one of more records
// than a record number names stops the run before anything is learned.
TEST_F(Lift60, LearnedEntriesReachTheFileHoweverTheRunEnds) {
  const WpRecord old_bbs = learned("QB2XYZ", {90, 1, 1}, "OLD", "", false);
  const WpRecord filler = learned("QZ0ZZZ", {90, 1, 1}, "FILL", "", false);
  // Sender QB2XYZ entered at its own BBS: its entry is updated twice in
  // one message, and holds the second update.
  const Msg6 own_bbs{"Own BBS\rR:951230/1000Z @:QB2XYZ.#13 Z:777\rbody\r\x1A", "QB2XYZ"};
  const WpRecord own_after = learned("QB2XYZ", {90, 1, 1}, "QB2XYZ.#13", "777", true);
  // A new sender, appended, then found again by the next message.
  const Msg6 new_sender{"New\rR:951230/1000Z @:QB2XYZ.#13 Z:777\rbody\r\x1A", "QN1AAA"};
  const WpRecord new_after = learned("QN1AAA", {95, 12, 30}, "QB2XYZ.#13", "", false);
  const Msg6 other_sender{"Other\rR:951230/1000Z @:QB2XYZ.#13 Z:777\rbody\r\x1A",
                          "QN2BBB"};
  const Msg6 bad_number{"Two\rtext\r\x1A", "QC3DEF", ' ', "9"};

  // 32,767 records are as many as a record number names.
  std::vector<WpRecord> full(32767, filler);
  full[0] = old_bbs;
  std::vector<WpRecord> full_after(full);
  full_after[0] = own_after;
  std::vector<WpRecord> one_free(full.begin(), full.end() - 1);
  std::vector<WpRecord> one_free_after(full_after.begin(), full_after.end() - 1);
  one_free_after.push_back(new_after);
  std::vector<WpRecord> too_many(full);
  too_many.push_back(filler);

  const std::string made = created({"dir.dat", "mb.dat"});
  const std::string no_room =
      "mblift: the WP file holds 32767 entries, the most it can; no more entries are added\n";
  const std::string number_line =
      "mblift: " + dir.file("old.dir") + ": record 3 holds message number 9, not 3\n";
  struct Case {
    const char* name;
    Bytes wp_before;
    std::vector<Msg6> msgs;
    int code;
    std::string out_tail, err;
    Bytes wp_after;
  } cases[] = {
      {.name = "updates keep a partial last record",
       .wp_before = records({filler, old_bbs}) + "tail",
       .msgs = {own_bbs},
       .code = 0,
       .out_tail = "subject: Own BBS\n",
       .err =
           made +
           "mblift: 1 message converted, 0 refused, 1 White Pages entry learned (0 new)\n",
       .wp_after = records({filler, own_after}) + "tail"},
      {.name = "an append goes over the partial last record",
       .wp_before = records({old_bbs}) + "tail",
       .msgs = {own_bbs, new_sender},
       .code = 0,
       .out_tail = "subject: New\n",
       .err =
           made +
           "mblift: 2 messages converted, 0 refused, 2 White Pages entries learned (1 new)\n",
       .wp_after = records({own_after, new_after})},
      {.name = "a stop at the number check",
       .wp_before = records({old_bbs}) + "tail",
       .msgs = {own_bbs, new_sender, bad_number},
       .code = 1,
       .out_tail = "error:   ll:3    dir6:9\n",
       .err = made + number_line,
       .wp_after = records({own_after, new_after})},
      {.name = "the last free record taken, then no more",
       .wp_before = records(one_free),
       .msgs = {new_sender, own_bbs, other_sender, other_sender},
       .code = 0,
       .out_tail = "subject: Other\n",
       // QB2XYZ, updated by every message, counts once; QN2BBB finds no room.
       .err =
           made + no_room +
           "mblift: 4 messages converted, 0 refused, 2 White Pages entries learned (1 new)\n",
       .wp_after = records(one_free_after)},
      {.name = "a full file, then a stop at the number check",
       .wp_before = records(full),
       .msgs = {new_sender, own_bbs, bad_number},
       .code = 1,
       .out_tail = "error:   ll:3    dir6:9\n",
       .err = made + no_room + number_line,
       .wp_after = records(full_after)},
      {.name = "more records than a number names",
       .wp_before = records(too_many),
       .msgs = {own_bbs},
       .code = 16,
       .out_tail = "",
       .err = made + "\aFile I/O error:  mode: seek file: wp\nAbort end. \nmblift: " +
              dir.file("wp.dat") + ": " + std::strerror(EFBIG) + "; run mbcheck " +
              dir.file("cfg.bbs") + " for the details\n",
       .wp_after = records(too_many)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"dir.dat", "mb.dat"}) std::remove(dir.file(name).c_str());
    dir.write("wp.dat", c.wp_before);
    write_files60(dir, c.msgs);
    Outcome o = lift_dir_mb();
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_GE(o.out.size(), c.out_tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - c.out_tail.size()), c.out_tail);
    const Bytes got = dir.read("wp.dat");
    ASSERT_EQ(got.size(), c.wp_after.size());
    for (size_t at = 0; at < got.size(); at += WpRecord::kSize)
      EXPECT_EQ(got.substr(at, WpRecord::kSize), c.wp_after.substr(at, WpRecord::kSize))
          << "record " << at / WpRecord::kSize + 1;
  }
}

TEST_F(Lift60, NumberCheckAndOpenErrors) {
  write_files60(
      dir,
      {{"One\rtext\r\x1A"}, {"Two\rtext\r\x1A", "QC3DEF", ' ', "3"}, {"Three\r\x1A"}});
  Outcome o = lift_dir_mb();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "seqno:     1   pn:1\nsubject: One\nerror:   ll:2    dir6:3\n");
  // The 0.70 files it created are named before the line about the record.
  EXPECT_EQ(o.err, created({"wp.dat", "dir.dat", "mb.dat"}) +
                       "mblift: " + dir.file("old.dir") +
                       ": record 2 holds message number 3, not 2\n");
  // What was converted before the error stays.
  EXPECT_EQ(dir.read("dir.dat").size(), 256u);
  EXPECT_EQ(dir.read("mb.dat"), "text\r\n\x1A");

  ScratchDir fresh;
  struct Case {
    std::vector<std::string> files;  // which 0.60 files exist
    std::string out;
    std::string missing;  // the file that the line on standard error names
  } cases[] = {
      {.files = {}, .out = "\aopen error dir file\n", .missing = "old.dir"},
      {.files = {"old.dir"}, .out = "\aopen error mb file\n", .missing = "old.mb"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"old.dir", "old.mb", "dir.dat", "mb.dat", "wp.dat"})
      std::remove(dir.file(name).c_str());
    for (const auto& f : c.files) dir.write(f, "");
    o = lift_dir_mb();
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err,
              "mblift: " + dir.file(c.missing) + ": " + std::strerror(ENOENT) + "\n");
    // No 0.70 file was opened.
    EXPECT_FALSE(dir.exists("dir.dat") || dir.exists("mb.dat") || dir.exists("wp.dat"));
  }
}

TEST_F(Lift60, EmptyDirFileCreatesTheFiles) {
  WpRecord old = learned("QG7PQR", {90, 1, 1}, "X", "", false);
  dir.write("wp.dat", test::to_bytes(old));
  dir.write("old.dir", Bytes(255, 'x'));  // no whole record
  dir.write("old.mb", "");
  Outcome o = lift_dir_mb();
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(dir.read("dir.dat"), "");
  EXPECT_EQ(dir.read("mb.dat"), "");
  EXPECT_EQ(dir.read("wp.dat"), test::to_bytes(old));
}

TEST_F(Lift60, MessagesThatCannotBeKeptWholeAreLeftOutAndNamed) {
  // 65,535 bytes of text is the most that text_size holds.
  // A 0.60 text whose 0.70 form (each CR becomes CR LF) has `size` bytes.
  auto text_of = [](size_t size) {
    std::string t = "Big\r";
    for (size_t i = 0; i < size / 100; ++i) t += std::string(98, 'b') + "\r";
    return t + std::string(size % 100 - 2, 'c') + "\r";
  };
  const std::string fits = text_of(65535), too_big = text_of(65536);
  std::vector<Msg6> in = {
      {.text = "Before\rx\r\x1A"},
      {.text = fits + "\x1A"},
      {.text = too_big + "\x1A"},
      {.text = "Nowhere\r\x1A", .from = "QC3DEF", .status = ' ', .seqno = "", .pn = "0"},
      {.text = "After\ry\r\x1A"}};
  write_files60(dir, in);
  Outcome o = lift_dir_mb();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(
      o.err,
      created({"wp.dat", "dir.dat", "mb.dat"}) +
          "\amessage 3 not converted: text of 65536 bytes or more\n"
          "\amessage 4 not converted: pn 0 names no block of the mb6 file\n"
          "mblift: 3 messages converted, 2 refused, 0 White Pages entries learned\n");
  Bytes got = dir.read("dir.dat");
  ASSERT_EQ(got.size(), 3u * 256);
  EXPECT_EQ(test::dir_at(got, 1).number(), 1);
  EXPECT_EQ(test::dir_at(got, 2).number(), 2);
  EXPECT_EQ(test::dir_at(got, 2).text_size(), 65535);
  EXPECT_EQ(test::dir_at(got, 2).body_size(), 65535);
  EXPECT_EQ(test::dir_at(got, 3).number(), 5);
  EXPECT_EQ(test::dir_at(got, 3).text_offset(), 4u + 65536);
  EXPECT_EQ(dir.read("mb.dat").size(), 4u + 65536 + 4);
  EXPECT_NE(o.out.find("subject: After\n"), std::string::npos);
  EXPECT_EQ(o.out.find("Nowhere"), std::string::npos);
}

TEST_F(Lift60, RefusesToOverwriteItsInput) {
  write_files60(dir, {{"One\rtext\r\x1A"}});
  const Bytes before = dir.read("old.dir");
  std::rename(dir.file("old.dir").c_str(), dir.file("dir.dat").c_str());
  Outcome o = lift({dir.file("dir.dat"), "old.mb"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "\a0.60 file is a 0.70 file\n");
  EXPECT_EQ(dir.read("dir.dat"), before);

  dir.write("wp.dat", "entries");
  o = lift({"w", dir.file("wp.dat")});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "\a0.60 file is a 0.70 file\n");
  EXPECT_EQ(dir.read("wp.dat"), "entries");
}

// The next mbsweep run would put a stopped run's new files over the
// converted ones, so the conversion waits until that run is finished.
TEST_F(Lift60, RefusesWhileAnMbsweepRunIsUnfinished) {
  write_files60(dir, {{"One\rtext\r\x1A"}});
  dir.write("dir.dat", "old dir");
  dir.write("dir.dat.switch", "");  // the marker, beside dir
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"old.dir", "old.mb"}, {"w", "old.wp"}}) {
    Outcome o = lift(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "\aunfinished mbsweep run: run mbsweep first\n");
  }
  EXPECT_EQ(dir.read("dir.dat"), "old dir");
}

TEST_F(Lift60, ErrorsOnTheNewFilesEndWithTheReport) {
  write_files60(dir, {{"One\rtext\r\x1A"}});
  std::filesystem::create_directory(dir.file("mb.dat"));
  Outcome o = lift_dir_mb();
  EXPECT_EQ(o.code, 16);
  EXPECT_EQ(o.err, "\aFile I/O error:  mode: open file: mb\nAbort end. \nmblift: " +
                       dir.file("mb.dat") + ": " + std::strerror(EISDIR) +
                       "; run mbcheck " + dir.file("cfg.bbs") + " for the details\n");
}

// A 0.60 White Pages record from its fields; bytes not read hold filler.
Bytes wp6(const std::string& call, const std::string& dates, const std::string& counter,
          const std::string& text_a, const std::string& text_b, const std::string& zip,
          const std::string& home) {
  Bytes r(128, '~');
  r.replace(wp6_off::call, 6, padded(call, 6, ' '));
  r.replace(wp6_off::first_date, 18, dates);
  r.replace(wp6_off::counter, 5, counter);
  r.replace(wp6_off::text_a, 16, padded(text_a, 16, ' '));
  r.replace(wp6_off::text_b, 16, padded(text_b, 16, ' '));
  r.replace(wp6_off::zip_code, 6, padded(zip, 6, ' '));
  r.replace(wp6_off::home_call, 6, padded(home, 6, ' '));
  return r;
}

TEST_F(Lift60, WhitePagesConversion) {
  dir.write("old.wp",
            wp6("QA1BC", "950101951231??????", "00042", "John Smith", "?none", "123-45",
                "QB2CD") +
                wp6("QC3DEF", "9 01 299123188 1 1", "  7 3", "?", "Tokyo", "?", "?XXX") +
                Bytes(44, 'p'));
  dir.write("wp.dat", Bytes(1000, 'x'));  // replaced whole
  Outcome o = lift({"w", "old.wp"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  auto entry = [](const std::string& call, PackedDate d1, PackedDate d2, PackedDate d3,
                  uint16_t counter, const std::string& a, const std::string& b,
                  const std::string& zip, const std::string& home) {
    WpRecord w;
    std::memcpy(w.chars(wp_off::call), call.data(), 6);
    w.set_date(wp_off::first_date, d1);
    w.set_date(wp_off::update_date, d2);
    w.set_date(wp_off::extra_date, d3);
    w.set_u16(wp_off::counter, counter);
    std::memcpy(w.chars(wp_off::flags), "     ", 5);
    std::memcpy(w.chars(wp_off::text_a), padded(a, 16, '\0').data(), 16);
    std::memcpy(w.chars(wp_off::text_b), padded(b, 16, '\0').data(), 16);
    std::memcpy(w.chars(wp_off::zip_code), zip.data(), 6);
    std::memcpy(w.chars(wp_off::home_address), home.data(), 6);
    w.set_u16(wp_off::msg_ptr_3, 1);
    w.bytes[wp_off::aux_d] = 20;
    return w;
  };
  const Bytes want = records({
      entry("QA1BC ", {95, 1, 1}, {95, 12, 31}, {0, 0, 0}, 42, "John", "", "123-45",
            "QB2CD "),
      entry("QC3DEF", {9, 1, 2}, {99, 12, 31}, {88, 1, 1}, 73, "", "Tokyo",
            std::string(6, '\0'), std::string(6, '\0')),
  });
  EXPECT_EQ(dir.read("wp.dat"), want);

  dir.write("old.wp", "short");
  ASSERT_EQ(lift({"w", "old.wp"}).code, 0);
  EXPECT_EQ(dir.read("wp.dat"), "");

  std::remove(dir.file("old.wp").c_str());
  dir.write("wp.dat", "kept");
  o = lift({"w", "old.wp"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "\aopen error WP file\n");
  EXPECT_EQ(dir.read("wp.dat"), "kept");
}

}  // namespace
}  // namespace bbs
