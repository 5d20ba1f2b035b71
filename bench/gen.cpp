// Writes a full-size message store for the benchmark, deterministic from a
// fixed seed: a 0.70 store (dir, dir2, mb, WP, gm, CFG.BBS) and a 0.60 file
// set (dir6, mb6, wp6 and the 0.70 WP file that learning updates).
//
//   benchgen FOLDER [DIVISOR]
//
// DIVISOR 1 (the default) writes the full size; 2, 4 and 8 write a half, a
// quarter and an eighth; any larger number a store that small. FOLDER is
// made when missing; v70/ and v60/ inside it must not exist yet, so that no
// file that is there already is ever written over.
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fields.h"
#include "new_files.h"
#include "records.h"

using namespace bbs;

namespace {

// Full-size counts.
constexpr unsigned kDirRecords = 32767;
constexpr unsigned kDir2Records = 10000;
constexpr unsigned kWpEntries = 20000;
constexpr unsigned kSenders = 5000;
constexpr unsigned kBbses = 500;
constexpr unsigned kRules = 200;
constexpr unsigned kMb6Blocks = 65535;  // pn is five digits taken in 16 bits

// splitmix64: the same sequence on every host and library.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  unsigned range(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); }
  bool percent(unsigned p) { return below(100) < p; }
};

// A call sign of the shape letter letter digit letter letter letter, a
// different one for every index; a multiplication modulo the number of
// shapes spreads neighbouring indexes over the whole alphabet.
std::string call_of(unsigned i) {
  constexpr uint64_t kShapes = 4ull * 26 * 10 * 26 * 26 * 26;
  uint64_t j = i * 2654435761ull % kShapes;
  std::string c(6, ' ');
  c[5] = static_cast<char>('A' + j % 26);
  j /= 26;
  c[4] = static_cast<char>('A' + j % 26);
  j /= 26;
  c[3] = static_cast<char>('A' + j % 26);
  j /= 26;
  c[2] = static_cast<char>('0' + j % 10);
  j /= 10;
  c[1] = static_cast<char>('A' + j % 26);
  j /= 26;
  c[0] = static_cast<char>('Q' + j % 4);
  return c;
}

const char* const kRegions[] = {"#13.JPN.AS",  "#27.JPN.AS", "#NRW.DEU.EU",
                                "#BAY.DEU.EU", "#ON.CAN.NA", "#NSW.AUS.OC",
                                "#SP.BRA.SA",  "#LON.GBR.EU"};
constexpr unsigned kRegionCount = sizeof kRegions / sizeof kRegions[0];

std::string bbs_call(unsigned j) { return call_of(400000 + j * 7); }
std::string bbs_address(unsigned j) {
  return bbs_call(j) + "." + kRegions[j % kRegionCount];
}

const char* const kWords[] = {"club",    "meeting",   "antenna",  "sale",     "net",
                              "contest", "packet",    "radio",    "beacon",   "weather",
                              "DX",      "news",      "bulletin", "repeater", "QSL",
                              "keps",    "satellite", "node",     "forward",  "test",
                              "swap",    "field",     "day",      "Friday"};
constexpr unsigned kWordCount = sizeof kWords / sizeof kWords[0];

std::string subject(Rng& rng, unsigned most_words = 6) {
  std::string s;
  unsigned words = rng.range(2, most_words);
  for (unsigned w = 0; w < words; ++w) {
    if (w) s += ' ';
    s += kWords[rng.below(kWordCount)];
  }
  return s;
}

// Body text is cut from one long pool of words: no CR, LF, ^Z or NUL.
class TextPool {
 public:
  explicit TextPool(Rng& rng) {
    while (pool_.size() < (1u << 20)) {
      unsigned len = rng.range(1, 9);
      for (unsigned i = 0; i < len; ++i) pool_ += static_cast<char>('a' + rng.below(26));
      pool_ += rng.percent(10) ? ". " : " ";
    }
  }
  std::string line(Rng& rng, unsigned len) const {
    return pool_.substr(rng.below(static_cast<unsigned>(pool_.size() - len)), len);
  }

 private:
  std::string pool_;
};

// A body line: 60 to 80 characters, one in fifty over 250.
unsigned line_length(Rng& rng) {
  return rng.percent(2) ? rng.range(251, 400) : rng.range(60, 80);
}

PackedDate date_in_window(Rng& rng) {
  // Mid 2024 to the end of 2025; the runner pins "now" at 31 Dec 2025.
  unsigned m = rng.below(19);
  return {static_cast<uint8_t>(24 + (m + 5) / 12), static_cast<uint8_t>((m + 5) % 12 + 1),
          static_cast<uint8_t>(rng.range(1, 28))};
}

std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v % 100);
  return b;
}

// One R: header line without its line end; `origin` says whether it names
// the BBS where the message was entered (the number@address form then).
std::string r_line(Rng& rng, PackedDate d, unsigned bbs, bool origin) {
  std::string s = "R:" + two(d.year) + two(d.month) + two(d.day) + "/" +
                  two(rng.below(24)) + two(rng.below(60)) + (rng.percent(80) ? "Z" : "");
  std::string num = std::to_string(rng.range(1, 99999));
  if (origin || rng.percent(50))
    s += " " + num + "@" + bbs_address(bbs);
  else
    s += " @:" + bbs_address(bbs) + " #:" + num;
  if (rng.percent(40)) s += " Z:" + std::to_string(rng.range(10000, 99999));
  if (rng.percent(20)) s += " [TARVEN-0.70]";
  return s;
}

class Out {
 public:
  explicit Out(const std::string& path) : path_(path) {
    const int fd = create_new_file(path);
    f_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f_) fail();
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~Out() {
    if (std::fclose(f_) != 0) fail();
  }
  void put(const void* p, size_t n) {
    if (std::fwrite(p, 1, n, f_) != n) fail();
    size_ += n;
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  uint64_t size() const { return size_; }

 private:
  [[noreturn]] void fail() {
    std::perror(path_.c_str());
    std::exit(1);
  }
  std::string path_;
  std::FILE* f_ = nullptr;
  uint64_t size_ = 0;
};

void text_file(const std::string& path, const std::string& text) {
  Out o(path);
  o.put(text);
}

std::string cfg_text() {
  return "; CFG.BBS of the benchmark store\r\n"
         "msg.dat\r\ndir.dat\r\ndir2.dat\r\nmb.dat\r\nwp.dat\r\njnl.dat\r\n"
         "bid.dat\r\nhelp.dat\r\ninfo.dat\r\nfwd.dat\r\ngm.txt\r\ntemp.tmp\r\n"
         "QA1ABC\r\nQA1ABC.#13.JPN.AS\r\nQA1ABC\r\nsysop\r\n"
         "9\r\n0\r\n6\r\n0\r\n0\r\nTSM\r\nABS\r\n\r\n";
}

const char kTypes[] = {'B', 'P', 'T'};

struct Sizes {
  unsigned dir, dir2, wp, senders, bbses, blocks6;
};

// The sender of message k: a pool that overlaps the White Pages calls by
// half, so learning both updates entries and appends new ones.
std::string sender(const Sizes& z, unsigned k) {
  return call_of(z.wp - z.senders / 2 + k % z.senders);
}

void set_text(DirRecord& r, size_t off, const std::string& s, uint8_t width,
              bool nul_pad) {
  if (nul_pad)
    put_word_nul(r.chars(off), s.c_str(), width);
  else
    put_word_sp(r.chars(off), s.c_str(), width);
}

// The 0.70 store: dir with K marks and removed records, its texts, dir2,
// WP and the gm rules.
void write_store(const std::string& dir, const Sizes& z, Rng& rng, const TextPool& pool) {
  Out dirf(dir + "/dir.dat"), mbf(dir + "/mb.dat");
  std::vector<bool> live(z.dir + 2, false);
  std::vector<DirRecord> recs(z.dir);
  uint32_t offset = 0;
  for (unsigned n = 1; n <= z.dir; ++n) {
    DirRecord& r = recs[n - 1];
    unsigned kind = rng.below(100);  // 0-4 removed, 5-19 killed
    r.set_number(kind < 5 ? 0 : static_cast<uint16_t>(n));
    live[n] = kind >= 5;
    r.bytes[dir_off::type] = static_cast<uint8_t>(kTypes[rng.below(3)]);
    r.bytes[dir_off::flag] = ' ';
    r.bytes[dir_off::status] = kind >= 5 && kind < 20 ? 'K' : ' ';
    set_text(r, dir_off::to_call, rng.percent(60) ? "ALL" : call_of(rng.below(z.wp)), 6,
             false);
    set_text(r, dir_off::at_address, rng.percent(50) ? "JPN" : "EU", 36, false);
    set_text(r, dir_off::from_call, sender(z, n), 6, false);
    PackedDate d = date_in_window(rng);
    r.set_date(dir_off::date, d);
    r.set_time(dir_off::time, {static_cast<uint8_t>(rng.below(24)),
                               static_cast<uint8_t>(rng.below(60)), 0});
    std::string subj = subject(rng);
    std::strncpy(r.chars(dir_off::subject), subj.c_str(), 80);
    std::string bid = std::to_string(rng.range(1, 99999)) + "_" +
                      bbs_call(rng.below(z.bbses)).substr(0, 6);
    set_text(r, dir_off::bid, bid, 12, true);
    space_fill(r.chars(dir_off::spare_text), 10);
    set_text(r, dir_off::local_call, "QA1ABC", 6, true);
    r.bytes[dir_off::mark] = 'E';

    // Text: one to four R: lines, then body lines up to about 1 to 7 KB.
    std::string head, body;
    unsigned hops = rng.range(1, 4);
    unsigned origin = rng.below(z.bbses);
    for (unsigned h = 1; h <= hops; ++h) {
      bool last = h == hops;
      head += r_line(rng, d, last ? origin : rng.below(z.bbses), last) + "\r\n";
    }
    unsigned target = rng.range(1000, 7000);
    while (head.size() + body.size() < target)
      body += pool.line(rng, line_length(rng)) + "\r\n";
    r.set_text_size(static_cast<uint16_t>(head.size() + body.size()));
    r.set_body_size(static_cast<uint16_t>(body.size()));
    set_text(r, dir_off::origin_address, bbs_address(origin), 36, false);
    r.set_date(dir_off::r_date, d);
    r.set_time(dir_off::r_time, {9, 30, 0});
    set_text(r, dir_off::origin_id,
             std::to_string(rng.range(1, 99999)) + "@" + bbs_call(origin), 16, true);
    r.set_text_offset(offset);
    mbf.put(head);
    mbf.put(body);
    mbf.put("\x1A", 1);
    offset += static_cast<uint32_t>(head.size() + body.size() + 1);
  }
  // Sound links over the live records, as the last kill-flag pass left them.
  uint16_t prev = 0;
  for (unsigned n = 1; n <= z.dir; ++n) {
    recs[n - 1].set_prev(prev);
    if (live[n]) prev = static_cast<uint16_t>(n);
  }
  uint16_t next = static_cast<uint16_t>(z.dir + 1);
  for (unsigned n = z.dir; n >= 1; --n) {
    recs[n - 1].set_next(next);
    if (live[n]) next = static_cast<uint16_t>(n);
  }
  for (const DirRecord& r : recs) dirf.put(r.bytes.data(), r.bytes.size());

  // dir2: removed records whose r_date spreads over the last year, so that
  // a keep_months of 6 keeps about half of them.
  Out dir2f(dir + "/dir2.dat");
  for (unsigned n = 1; n <= z.dir2; ++n) {
    DirRecord r = recs[rng.below(z.dir)];
    r.set_number(0);
    unsigned m = rng.below(12);
    r.set_date(dir_off::r_date, {static_cast<uint8_t>(m == 0 ? 24 : 25),
                                 static_cast<uint8_t>(m == 0 ? 12 : m),
                                 static_cast<uint8_t>(rng.range(1, 28))});
    dir2f.put(r.bytes.data(), r.bytes.size());
  }

  // White Pages: some entries deleted, message numbers all over the dir.
  Out wpf(dir + "/wp.dat");
  for (unsigned i = 0; i < z.wp; ++i) {
    WpRecord w;
    std::memcpy(w.chars(wp_off::call), call_of(i).data(), 6);
    PackedDate first = date_in_window(rng);
    w.set_date(wp_off::first_date, first);
    w.set_date(wp_off::update_date, date_in_window(rng));
    w.set_date(wp_off::extra_date, {88, 1, 1});
    w.set_u16(wp_off::counter, static_cast<uint16_t>(rng.below(500)));
    std::memcpy(w.chars(wp_off::flags), rng.percent(8) ? "D   I" : "     ", 5);
    put_word_nul(w.chars(wp_off::text_a), rng.percent(50) ? "Taro" : "", 16);
    put_word_nul(w.chars(wp_off::text_b), rng.percent(30) ? "Osaka" : "", 16);
    put_word_sp(w.chars(wp_off::zip_code),
                std::to_string(rng.range(10000, 99999)).c_str(), 6);
    put_word_sp(w.chars(wp_off::home_address), bbs_address(rng.below(z.bbses)).c_str(),
                36);
    auto ptr = [&]() -> uint16_t {
      unsigned p = rng.below(100);
      if (p < 20) return 0;
      if (p == 99) return static_cast<uint16_t>(z.dir + 1 + rng.below(50));
      return static_cast<uint16_t>(rng.range(1, z.dir));
    };
    w.set_u16(wp_off::msg_ptr_1, ptr());
    w.set_u16(wp_off::msg_ptr_2, ptr());
    w.set_u16(wp_off::aux_word, static_cast<uint16_t>(rng.below(65536)));
    w.set_u16(wp_off::msg_ptr_3, ptr());
    w.bytes[wp_off::aux_d] = 20;
    wpf.put(w.bytes.data(), w.bytes.size());
  }

  // gm: 200 rules over every condition, keep rules among them, one rule
  // with an unknown condition, comments between.
  std::string gm = "; kill rules of the benchmark store\r\n";
  const char conds[] = {'S', 'I', '<', '>', '@', '#'};
  for (unsigned i = 0; i < kRules; ++i) {
    if (i % 50 == 25) gm += "; next group\r\n";
    char type = i % 4 == 0 ? 'A' : kTypes[i % 3];
    char cond = i == 100 ? 'X' : conds[i % 6];
    std::string age = i % 10 == 9 ? "9000" : two(rng.range(1, 12)) + two(rng.below(30));
    std::string pattern;
    switch (cond) {
      case 'S': pattern = kWords[rng.below(kWordCount)]; break;
      case 'I': pattern = std::to_string(rng.range(1, 9)) + "*"; break;
      case '<': pattern = call_of(rng.below(z.wp)).substr(0, 2) + "?" + "*"; break;
      case '>':
        pattern = rng.percent(30) ? "ALL" : "Q?" + two(rng.below(10)).substr(1) + "*";
        break;
      case '@': pattern = rng.percent(50) ? "JPN" : "EU"; break;
      case '#': {
        std::string a = bbs_address(rng.below(z.bbses));
        pattern = rng.percent(50) ? a.substr(a.find('.') + 1)
                                  : "Q*." + a.substr(a.find('.') + 1, 3);
        break;
      }
      default: pattern = "*"; break;
    }
    gm += std::string(1, type) + age + "       " + cond + pattern + "\r\n";
  }
  text_file(dir + "/gm.txt", gm);
  text_file(dir + "/cfg.bbs", cfg_text());
}

// Writes s over the field at pos, padded with spaces to width.
void put_field(std::string& rec, size_t pos, const std::string& s, size_t width) {
  std::string f = s.substr(0, width);
  f.resize(width, ' ');
  rec.replace(pos, width, f);
}

std::string digits(unsigned v, unsigned width) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*u", static_cast<int>(width), v);
  return b;
}

// The 0.60 file set: dir6 records with block numbers into mb6, the texts
// with CR line ends, and wp6; plus the 0.70 WP file that learning updates.
void write_set60(const std::string& dir, const Sizes& z, Rng& rng, const TextPool& pool) {
  Out dirf(dir + "/dir6.dat"), mbf(dir + "/mb6.dat");
  unsigned blocks_left = z.blocks6;
  unsigned pn = 1;
  for (unsigned n = 1; n <= z.dir; ++n) {
    // A text fills one to three 128-byte blocks; the block numbers must
    // stay within five digits taken in 16 bits.
    unsigned k = rng.range(1, 3);
    if (blocks_left < k + (z.dir - n)) k = 1;
    blocks_left -= k;
    PackedDate d = date_in_window(rng);
    std::string rec(256, ' ');
    put_field(rec, 0, digits(n, 5), 5);
    rec[5] = kTypes[rng.below(3)];
    rec[8] = rng.percent(5) ? 'K' : ' ';
    put_field(rec, 13, rng.percent(60) ? "ALL   " : call_of(rng.below(z.wp)), 6);
    put_field(rec, 19, bbs_call(rng.below(z.bbses)), 6);
    put_field(rec, 25, sender(z, n), 6);
    put_field(
        rec, 31,
        two(d.year) + two(d.month) + two(d.day) + two(rng.below(24)) + two(rng.below(60)),
        10);
    std::string bid = std::to_string(rng.range(1, 99999)) + "_" + bbs_call(0);
    put_field(rec, 71, (bid + std::string(12, '\0')).substr(0, 12), 12);
    put_field(rec, 87, digits(pn, 5), 5);
    dirf.put(rec);

    // Subject, R: lines, body lines, each ended by CR; ^Z; padding.
    unsigned room = k * 128 - 1;
    std::string text = subject(rng, 4) + "\r";
    unsigned hops = rng.range(1, 4);
    for (unsigned h = 1; h <= hops; ++h) {
      bool last = h == hops;
      unsigned bbs = last ? n % z.bbses : rng.below(z.bbses);
      std::string line = r_line(rng, d, bbs, last) + "\r";
      // Keep room for one body line, which makes the learning run.
      if (text.size() + line.size() + 40 > room && h > 1) break;
      text += line;
    }
    do {
      unsigned len = k == 3 && rng.percent(10) ? rng.range(251, 300) : rng.range(60, 80);
      // The lines before leave room for at least 21 characters.
      if (text.size() + len + 1 > room)
        len = room - static_cast<unsigned>(text.size()) - 1;
      text += pool.line(rng, len) + "\r";
    } while (text.size() + 82 <= room);
    text += '\x1A';
    while (text.size() % 128) text += '\0';
    pn += static_cast<unsigned>(text.size() / 128);
    mbf.put(text);
  }

  Out wpf(dir + "/wp6.dat");
  auto date6 = [&]() {
    PackedDate d = date_in_window(rng);
    return two(d.year) + two(d.month) + two(d.day);
  };
  for (unsigned i = 0; i < z.wp; ++i) {
    std::string rec(128, ' ');
    put_field(rec, 0, call_of(i), 6);
    put_field(rec, 6, date6(), 6);
    put_field(rec, 12, date6(), 6);
    put_field(rec, 18, rng.percent(10) ? "??????" : date6(), 6);
    put_field(rec, 24, digits(rng.below(1000), 5), 5);
    put_field(rec, 34, rng.percent(40) ? "?" : "Hanako", 16);
    put_field(rec, 50, rng.percent(60) ? "?" : "Kyoto", 16);
    put_field(rec, 66, rng.percent(50) ? "?" : digits(rng.range(10000, 99999), 5), 6);
    put_field(rec, 72, rng.percent(20) ? "?" : bbs_call(rng.below(z.bbses)), 6);
    wpf.put(rec);
  }
  text_file(dir + "/cfg.bbs", cfg_text());
}

// A new folder of its own for each file set: one that exists already may
// hold a store. Both are looked at before either is made.
void make_new_folders(const std::string& root) {
  const std::string sets[] = {root + "/v70", root + "/v60"};
  for (const std::string& path : sets) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      std::fprintf(stderr,
                   "benchgen: %s already exists; nothing written (give a new FOLDER)\n",
                   path.c_str());
      std::exit(1);
    }
  }
  for (const std::string& path : sets) {
    if (::mkdir(path.c_str(), 0777) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
}

constexpr const char* kUsage =
    "usage: benchgen FOLDER [DIVISOR]\n"
    "Writes the benchmark's 0.70 store into FOLDER/v70 and its 0.60 file set\n"
    "into FOLDER/v60, both new folders (FOLDER is made when missing); DIVISOR\n"
    "2, 4, 8 ... writes a half, a quarter, an eighth ... of the full size.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int code = usage_answer(argc, argv, kUsage, 2); code >= 0) return code;
  unsigned div = argc == 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  if (div < 1 || div > kDirRecords) {
    std::fputs("benchgen: DIVISOR must be 1 to 32767\n", stderr);
    return 2;
  }
  auto part = [div](unsigned full) { return std::max(1u, full / div); };
  const Sizes z{part(kDirRecords), part(kDir2Records), part(kWpEntries),
                part(kSenders),    part(kBbses),       part(kMb6Blocks)};
  const std::string root = argv[1];
  if (std::string error; !ensure_folder(root, error)) {
    std::fprintf(stderr, "benchgen: %s\n", error.c_str());
    return 1;
  }
  make_new_folders(root);
  Rng rng{20260101};
  const TextPool pool(rng);
  write_store(root + "/v70", z, rng, pool);
  write_set60(root + "/v60", z, rng, pool);
  // The 0.70 White Pages that the dir-and-mb conversion learns into.
  {
    std::FILE* in = std::fopen((root + "/v70/wp.dat").c_str(), "rb");
    Out out(root + "/v60/wp.dat");
    char buf[1 << 16];
    size_t got;
    while (in && (got = std::fread(buf, 1, sizeof buf, in)) > 0) out.put(buf, got);
    if (in) std::fclose(in);
  }
  std::printf("benchgen: 1/%u size: %u dir, %u dir2, %u WP records\n", div, z.dir, z.dir2,
              z.wp);
  return 0;
}
