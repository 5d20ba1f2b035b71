// Writes a small sample message store (version 0.70) into the folder named
// on its command line: CFG.BBS, a directory with a few messages (some
// marked K), their texts with R: header lines, a White Pages file with one
// deleted entry, and a gm rule file. The tests start from it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fields.h"
#include "new_files.h"
#include "records.h"

using namespace bbs;

namespace {

// One message in source form; main turns it into a directory record and a text. origin and
// origin_id are typed in by hand and must agree with the last entry of headers, or be empty when
// there is none.
struct Message {
  uint16_t number;
  char type;
  char status;
  const char* to;
  const char* from;
  const char* subject;
  PackedDate date;
  std::vector<std::string> headers;  // R: lines, top first
  std::vector<std::string> body;
  const char* origin;  // address of the lowest R: line
  const char* origin_id;
};

// Takes an explicit length because records hold zero bytes, at which a plain string append would
// stop.
void put(std::string& out, const void* p, size_t n) {
  out.append(static_cast<const char*>(p), n);
}

// The padding is part of the record format and differs by field: main asks for NULs in origin_id
// and local_call and for spaces in the calls and the origin address.
void field(DirRecord& r, size_t off, const char* text, uint8_t width, bool nul_pad) {
  if (nul_pad)
    put_word_nul(r.chars(off), text, width);
  else
    put_word_sp(r.chars(off), text, width);
}

constexpr const char* kUsage =
    "usage: mksample FOLDER\n"
    "Writes a small 0.70 sample store into FOLDER (made when missing): cfg.bbs,\n"
    "dir.dat, dir2.dat, mb.dat, wp.dat and gm.txt. When one of them is there\n"
    "already, nothing is written.\n";

WpRecord wp_entry(const char* call, const char* home, PackedDate first, bool deleted) {
  WpRecord w;
  put_word_sp(w.chars(wp_off::call), call, 6);
  w.set_date(wp_off::first_date, first);
  w.set_date(wp_off::update_date, first);
  w.set_date(wp_off::extra_date, {88, 1, 1});
  // Copies exactly five characters, a D or a blank and four blanks, and leaves out the literal's
  // closing NUL.
  std::memcpy(w.chars(wp_off::flags), deleted ? "D    " : "     ", 5);
  zero_fill(w.chars(wp_off::zip_code), 6);
  put_word_sp(w.chars(wp_off::home_address), home, 36);
  w.set_u16(wp_off::msg_ptr_1, 2);
  w.set_u16(wp_off::msg_ptr_3, 1);
  w.bytes[wp_off::aux_d] = 20;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  // A result of zero or more ends the run with that exit code; only a negative one goes on to use
  // argv[1] as the folder.
  if (const int code = usage_answer(argc, argv, kUsage, 1); code >= 0) return code;
  const std::vector<Message> msgs = {
      {1,
       'B',
       ' ',
       "ALL",
       "QC3DEF",
       "Club meeting on Friday",
       {25, 9, 2},
       {"R:250902/1012Z @:QB2XYZ.#13.JPN.AS #:4711 Z:123-45\r\n",
        "R:250902/0930Z 815@QC3DEF.#13.JPN.AS\r\n"},
       {"Hello all,\r\n", "the club meets on Friday at 19:00.\r\n", "73 de QC3DEF\r\n"},
       "QC3DEF.#13.JPN.AS",
       "815@QC3DEF"},
      {2,
       'P',
       'K',
       "QA1ABC",
       "QB2XYZ",
       "Old private note",
       {25, 3, 14},
       {},
       {"This note was read and killed by the sysop.\r\n"},
       "",
       ""},
      {3,
       'B',
       ' ',
       "ALL",
       "QD4GHI",
       "Antenna for sale",
       {25, 10, 20},
       {"R:251020/2200Z 99@QD4GHI.#27.JPN.AS\r\n"},
       {"A three-element yagi, hardly used.\r\n"},
       "QD4GHI.#27.JPN.AS",
       "99@QD4GHI"},
      {4,
       'B',
       'K',
       "ALL",
       "QC3DEF",
       "Duplicate bulletin",
       {25, 9, 2},
       {},
       {"Sent twice by mistake.\r\n"},
       "",
       ""},
      {5,
       'P',
       ' ',
       "QC3DEF",
       "QA1ABC",
       "Re: Club meeting",
       {25, 11, 5},
       {},
       {"I will be there.\r\n"},
       "",
       ""},
  };

  // Both files grow side by side in memory, since each record needs the place of its text in mb.
  std::string dir, mb;
  for (const Message& m : msgs) {
    DirRecord r;
    r.set_number(m.number);
    r.bytes[dir_off::type] = static_cast<uint8_t>(m.type);
    r.bytes[dir_off::flag] = ' ';
    r.bytes[dir_off::status] = static_cast<uint8_t>(m.status);
    std::string headers, body;
    for (auto& h : m.headers) headers += h;
    for (auto& b : m.body) body += b;
    // Headers and body together, without the closing 0x1A; the field has 16 bits, so a sample text
    // must stay below 65536 bytes. Message 3 has 37 bytes of header and 36 of body: text size 73,
    // body size 36.
    r.set_text_size(static_cast<uint16_t>(headers.size() + body.size()));
    r.set_body_size(static_cast<uint16_t>(body.size()));
    field(r, dir_off::to_call, m.to, 6, false);
    space_fill(r.chars(dir_off::at_address), 36);
    field(r, dir_off::from_call, m.from, 6, false);
    field(r, dir_off::origin_address, m.origin, 36, false);
    r.set_date(dir_off::date, m.date);
    r.set_time(dir_off::time, {12, 30, 0});
    r.set_date(dir_off::r_date, m.date);
    r.set_time(dir_off::r_time, {9, 30, 0});
    // strncpy fills the rest of the 80 bytes with NULs; a subject of 80 characters would leave no
    // NUL.
    std::strncpy(r.chars(dir_off::subject), m.subject, 80);
    field(r, dir_off::origin_id, m.origin_id, 16, true);
    space_fill(r.chars(dir_off::spare_text), 10);
    field(r, dir_off::local_call, "QA1ABC", 6, true);
    r.bytes[dir_off::mark] = 'E';
    // Must run before this message's text is appended below: the size of mb so far is where the
    // text will start, 0 for message 1.
    r.set_text_offset(static_cast<uint32_t>(mb.size()));
    // The links are plain neighbouring numbers, which holds only while the messages are numbered
    // without gaps; the ends get 0 and 6.
    r.set_next(static_cast<uint16_t>(m.number + 1));
    r.set_prev(static_cast<uint16_t>(m.number - 1));
    put(dir, r.bytes.data(), r.bytes.size());
    // The end mark takes a byte that no size field counts, so message 4, with 24 bytes of text,
    // moves the next offset on by 25.
    mb += headers + body + '\x1A';
  }

  std::string wp;
  for (const WpRecord& w : {wp_entry("QC3DEF", "QC3DEF.#13.JPN.AS", {24, 5, 1}, false),
                            wp_entry("QB2XYZ", "QB2XYZ.#13.JPN.AS", {23, 1, 9}, true),
                            wp_entry("QD4GHI", "QD4GHI.#27.JPN.AS", {25, 10, 20}, false)})
    put(wp, w.bytes.data(), w.bytes.size());

  // The names of the files written below must match those listed here. Others, such as msg.dat and
  // jnl.dat, are named but not created.
  const std::string cfg =
      "; CFG.BBS of the sample store\r\n"
      "msg.dat\r\ndir.dat\r\ndir2.dat\r\nmb.dat\r\nwp.dat\r\njnl.dat\r\n"
      "bid.dat\r\nhelp.dat\r\ninfo.dat\r\nfwd.dat\r\ngm.txt\r\ntemp.tmp\r\n"
      "QA1ABC\r\nQA1ABC.#13.JPN.AS\r\nQA1ABC\r\nsysop\r\n"
      "9\r\n0\r\n6\r\n0\r\n0\r\nTSM\r\nABS\r\n\r\n";
  const std::string gm =
      "; kill private mail after 3 months and bulletins after 1 month\r\n"
      "P0300       >*\r\n"
      "B0100       >*\r\n"
      "A9000       <QA1ABC\r\n";

  std::string error;
  // Everything is built before this one call, so a failure cannot come between two records.
  // dir2.dat is passed with no content so that it exists, empty.
  if (!write_new_files(argv[1],
                       {{"cfg.bbs", cfg},
                        {"dir.dat", dir},
                        {"mb.dat", mb},
                        {"wp.dat", wp},
                        {"gm.txt", gm},
                        {"dir2.dat", ""}},
                       error)) {
    std::fprintf(stderr, "mksample: %s\n", error.c_str());
    return 1;
  }
  // The byte count includes one end mark for each message.
  std::printf("sample store: %zu messages, %zu bytes of text, %zu White Pages entries\n",
              msgs.size(), mb.size(), wp.size() / WpRecord::kSize);
  return 0;
}
