// Writes a small version-0.60 file set, into the folder named on its
// command line, for the README's demonstration: dir6.dat and mb6.dat (messages with R:
// header lines, killed messages, a line longer than one piece, a header line whose BBS is
// no call sign), wp6.dat (entries with "?" fields), and the CFG.BBS and gm file of the
// 0.70 store that mblift fills.
#include <cstdio>
#include <string>
#include <vector>

#include "mblift/formats60.h"
#include "new_files.h"

using namespace bbs;

namespace {

// The pointers must not be null, since strings are built from them; an empty bid is fine and
// becomes twelve blanks.
struct Message {
  char type;
  char status;  // 'K' = killed
  const char* to;
  const char* at;
  const char* from;
  const char* stamp;  // yymmddhhmm
  const char* bid;
  std::vector<std::string> lines;  // subject first; each ends in CR here
};

// Cuts or pads to exactly width characters: fit("QC3DEF", 12) gains six blanks, and a longer text
// loses its end silently.
std::string fit(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// Pads with zeros on the left: digits(12, 5) gives 00012. The value must not have more than width
// digits, since the pad length is an unsigned difference.
std::string digits(unsigned value, size_t width) {
  std::string s = std::to_string(value);
  return std::string(width - s.size(), '0') + s;
}

// A 0.60 record is blank where the converter reads nothing.
std::string dir6_record(unsigned seqno, const Message& m, unsigned pn) {
  // Each replace below must put in as many characters as it takes out, which keeps the record at
  // kSize and the later offsets right.
  std::string r(Dir6Record::kSize, ' ');
  r.replace(dir6_off::seqno, 5, digits(seqno, 5));
  r[dir6_off::type] = m.type;
  r[dir6_off::status] = m.status;
  r.replace(dir6_off::to_call, 6, fit(m.to, 6));
  r.replace(dir6_off::at_call, 6, fit(m.at, 6));
  r.replace(dir6_off::from_call, 6, fit(m.from, 6));
  // The stamp does not go through fit(), so it must be exactly ten characters long or the
  // following fields shift.
  r.replace(dir6_off::stamp, 10, m.stamp);
  r.replace(dir6_off::bid, 12, fit(m.bid, 12));
  r.replace(dir6_off::pn, 5, digits(pn, 5));
  return r;
}

// Fills a blank record as dir6_record does. The dates go in unfitted as three groups of six, so
// they must hold exactly 18 characters.
std::string wp6_record(const char* call, const char* dates, unsigned counter,
                       const char* text_a, const char* text_b, const char* zip,
                       const char* home) {
  std::string r(Wp6Record::kSize, ' ');
  r.replace(wp6_off::call, 6, fit(call, 6));
  r.replace(wp6_off::first_date, 18, dates);
  r.replace(wp6_off::counter, 5, digits(counter, 5));
  r.replace(wp6_off::text_a, 16, fit(text_a, 16));
  r.replace(wp6_off::text_b, 16, fit(text_b, 16));
  r.replace(wp6_off::zip_code, 6, fit(zip, 6));
  r.replace(wp6_off::home_call, 6, fit(home, 6));
  return r;
}

constexpr const char* kUsage =
    "usage: mksample60 FOLDER\n"
    "Writes a small 0.60 sample file set into FOLDER (made when missing):\n"
    "dir6.dat, mb6.dat, wp6.dat, and the cfg.bbs and gm.txt of the 0.70 store\n"
    "that mblift fills. When one of them is there already, nothing is written.\n";

}  // namespace

int main(int argc, char** argv) {
  // With most at 1 only a single folder name gets past this line, so argv[1] is there to use
  // below.
  if (const int code = usage_answer(argc, argv, kUsage, 1); code >= 0) return code;
  // 30 + 200 + 14 characters, 244 in all before the CR.
  const std::string long_line =
      "A line longer than one piece: " + std::string(200, '=') + " and its tail.";
  // The place in this list gives the message number, i + 1, so the killed ones are 2 and 5; they
  // are written like the others.
  const std::vector<Message> msgs = {
      {'B',
       ' ',
       "ALL",
       "JPN",
       "QC3DEF",
       "2509021012",
       "815_QC3DEF",
       {"Club meeting on Friday", "R:250902/1012Z @:QB2XYZ.#13.JPN.AS #:4711 Z:123-45",
        "R:250902/0930Z 815@QC3DEF.#13.JPN.AS", "Hello all,",
        "the club meets on Friday at 19:00.", "73 de QC3DEF"}},
      {'P',
       'K',
       "QA1ABC",
       "QA1ABC",
       "QB2XYZ",
       "2503141200",
       "",
       {"Old private note", "This note was read and killed by the sysop."}},
      {'B',
       ' ',
       "ALL",
       "JPN",
       "QD4GHI",
       "2510202200",
       "99_QF6MNO",
       // No Z: the time is local and moves by the hour offset.
       {"Antenna for sale", "R:251021/0700 99@QF6MNO.#27.JPN.AS Z:567-89",
        "A three-element yagi, hardly used.", long_line}},
      {'P',
       ' ',
       "QC3DEF",
       "QA1ABC",
       "QA1ABC",
       "2511051830",
       "",
       {"Re: Club meeting", "I will be there.", "QA1ABC"}},
      {'B',
       'K',
       "ALL",
       "JPN",
       "QC3DEF",
       "2509021015",
       "816_QC3DEF",
       {"Club meeting on Friday", "Sent twice by mistake."}},
      {'B',
       ' ',
       "ALL",
       "JPN",
       "QE5JKL",
       "2511111111",
       "12_QE5JKL",
       // A BBS named by two letters is no call sign: a plain body line.
       {"Net tonight", "R:251111/1100Z @:QX.#13.JPN.AS",
        "Net at 21:00 on the usual frequency."}},
      {'P',
       ' ',
       "QA1ABC",
       "QA1ABC",
       "QE5JKL",
       "2511121300",
       "",
       {"No text, just a subject"}},
      {'P',
       ' ',
       "QA1ABC",
       "QA1ABC",
       "QG7PQR",
       "2512010800",
       "",
       {"Hello from a new station", "R:251201/0800Z @:QB2XYZ.#13.JPN.AS #:5120",
        "First message from here. 73"}},
  };

  std::string dir6, mb6;
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Fills up with zero bytes to a multiple of kMb6Block, so that each message starts on a block
    // boundary. A size that is already a multiple, 0 included, does not grow.
    mb6.resize((mb6.size() + kMb6Block - 1) / kMb6Block * kMb6Block, '\0');
    // Blocks count from 1, so the first message has pn 1. Before the padding, the division could
    // give a block of the previous message.
    const unsigned pn = static_cast<unsigned>(mb6.size() / kMb6Block + 1);
    dir6 += dir6_record(static_cast<unsigned>(i + 1), msgs[i], pn);
    for (const std::string& line : msgs[i].lines) mb6 += line + '\r';
    // One 0x1A ends each message, also the one that has a subject and no text.
    mb6 += '\x1A';
  }

  const std::string wp6 =
      wp6_record("QC3DEF", "240501250902??????", 12, "Taro", "?", "123-45", "QC3DEF") +
      wp6_record("QB2XYZ", "230109250902??????", 3, "?", "?", "?", "?") +
      wp6_record("QD4GHI", "251020251020880101", 1, "Hanako Sato", "Osaka", "567-89",
                 "QF6MNO");

  // Lines end in CR LF and the last one is empty. Of the files listed, this run writes only
  // gm.txt.
  const std::string cfg =
      "; CFG.BBS of the sample store: the 0.70 files that mblift writes\r\n"
      "msg.dat\r\ndir.dat\r\ndir2.dat\r\nmb.dat\r\nwp.dat\r\njnl.dat\r\n"
      "bid.dat\r\nhelp.dat\r\ninfo.dat\r\nfwd.dat\r\ngm.txt\r\ntemp.tmp\r\n"
      "QA1ABC\r\nQA1ABC.#13.JPN.AS\r\nQA1ABC\r\nsysop\r\n"
      "-9\r\n0\r\n6\r\n0\r\n0\r\nTSM\r\nABS\r\n\r\n";
  const std::string gm =
      "; kill bulletins after a month, but keep the club's (from QC3DEF);\r\n"
      "; private mail stays until it is read and killed\r\n"
      "B0100       >*\r\n"
      "B9900       <QC3DEF\r\n";

  std::string error;
  // All five go in one call, so that a failure does not leave a dir6.dat whose pn values point
  // into a missing mb6.dat.
  if (!write_new_files(argv[1],
                       {{"dir6.dat", dir6},
                        {"mb6.dat", mb6},
                        {"wp6.dat", wp6},
                        {"cfg.bbs", cfg},
                        {"gm.txt", gm}},
                       error)) {
    std::fprintf(stderr, "mksample60: %s\n", error.c_str());
    return 1;
  }
  // Each entry is exactly kSize bytes, so the division gives the true count, 3.
  std::printf(
      "0.60 sample: %zu messages in dir6.dat, %zu bytes in mb6.dat, %zu entries in wp6.dat\n",
      msgs.size(), mb6.size(), wp6.size() / Wp6Record::kSize);
  return 0;
}
