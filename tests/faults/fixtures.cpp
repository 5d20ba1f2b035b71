// The small stores every mode starts from: one 0.70 store with something
// for every mode of mbsweep to do, and the 0.60 sources that mblift converts.
#include <cstdio>
#include <cstring>

#include "harness.h"

namespace bbs::faults {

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

namespace {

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

Bytes digits(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, v);
  return buf;
}

}  // namespace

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
      {.status = ' ',
       .removed = false,
       .date = old_date,
       .text = "R:250601/1200Z @:QA1ABC.#13.JPN.AS\r\nfirst body\r\n"},
      {.status = 'K', .removed = false, .date = new_date, .text = "killed text\r\n"},
      {.status = ' ', .removed = true, .date = old_date, .text = "long removed text\r\n"},
      {.status = ' ',
       .removed = false,
       .date = new_date,
       .text = Bytes("with a NUL \0 inside\r\n", 21)},
      {.status = ' ',
       .removed = false,
       .date = old_date,
       .text = Bytes(450, 'x') + "\r\nafter the long line\r\n"},
      {.status = 'K', .removed = false, .date = old_date, .text = "another killed\r\n"},
      {.status = ' ',
       .removed = false,
       .date = new_date,
       .text = "last line without line feed"},
      {.status = ' ',
       .removed = false,
       .date = new_date,
       .text = lines(380, "a line of a long text, long enough to cross a buffer")},
      {.status = ' ',
       .removed = false,
       .date = new_date,
       .text = lines(
           700, "and another one, so the new message base needs more than one write")},
      {.status = ' ', .removed = false, .date = old_date, .text = "the end\r\n"},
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

// The 0.60 sources: three messages (one killed) with R: header lines that
// teach the White Pages, and a 0.60 White Pages file of three entries.
Files lift_store() {
  struct Msg6 {
    char status;
    const char* from;
    Bytes text;  // subject line first; lines end in CR
  };
  const std::vector<Msg6> msgs = {
      {.status = ' ',
       .from = "QA1ABC",
       .text = "first subject\rR:251120/0800Z @:QB2XYZ.#13.JPN.AS Z:12345\rbody one\r"},
      {.status = 'K', .from = "QC3DEF", .text = "killed\rbody\r"},
      {.status = ' ',
       .from = "QC3DEF",
       .text = "third subject\rR:251121/0900Z 77@QB2XYZ.#13.JPN.AS\r" + Bytes(300, 'y') +
               "\rbody three\r"},
      {.status = ' ', .from = "QD4GHI", .text = "no headers here\rjust a body\r"},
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

}  // namespace bbs::faults
