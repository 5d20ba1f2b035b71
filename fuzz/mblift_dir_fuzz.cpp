// The dir-and-mb conversion, run as the whole program in-process on 0.60
// files made from the input. A model of the conversion predicts which
// messages become records, where each text lies and what it holds; the
// result must match it byte for byte, and the run must end with 0 or 1.
//
// Input: flags byte (bit 0: dir6 from 8-byte sketches), hour offset byte,
// two 16-bit lengths (dir6, initial 0.70 WP), the dir6 bytes, the WP
// bytes, and the rest as the mb6 file.
//
// A sketch is: flags (bit 0 killed, bit 1 seqno from bytes 6-7 instead
// of the position, bit 2 pn written with blanks), type, pn (16 bits),
// stamp seed, from-call seed, seqno (16 bits).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mblift/cli.h"
#include "mblift/formats60.h"
#include "mblift/lift.h"
#include "records.h"
#include "support.h"

namespace {

using bbs::DirRecord;
namespace off = bbs::dir_off;
namespace off6 = bbs::dir6_off;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_digits(std::string& rec, size_t at, unsigned v, bool blanks) {
  char buf[8];
  std::snprintf(buf, sizeof buf, blanks ? "%5u" : "%05u", v % 100000);
  rec.replace(at, 5, buf, 5);
}

std::string sketch_dir6(std::string_view sk) {
  static const char* const kCalls[] = {"QA1ABC", "QB2XYZ", "Q1ABC ", "ALL   ", "1Q2BC\0"};
  std::string out;
  size_t n = sk.size() / 8;
  for (size_t i = 0; i < n; ++i) {
    auto* p = reinterpret_cast<const uint8_t*>(sk.data() + 8 * i);
    std::string r(256, ' ');
    unsigned seqno = (p[0] & 2) ? le16(p + 6) : static_cast<unsigned>(i + 1);
    put_digits(r, off6::seqno, seqno, p[0] & 4);
    r[off6::type] = static_cast<char>(p[1]);
    r[off6::status] = (p[0] & 1) ? 'K' : ' ';
    r.replace(off6::to_call, 6, kCalls[p[5] % 5], 6);
    r.replace(off6::at_call, 6, kCalls[(p[5] >> 3) % 5], 6);
    r.replace(off6::from_call, 6, kCalls[(p[5] >> 5) % 5], 6);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02u%02u%02u%02u%02u", p[4] % 100, 1 + p[4] % 12,
                  1 + p[4] % 28, p[4] % 24, p[4] % 60);
    r.replace(off6::stamp, 10, stamp, 10);
    r.replace(off6::bid, 12, "1234_QA1ABC ", 12);
    put_digits(r, off6::pn, le16(p + 2), p[0] & 4);
    out += r;
  }
  out.append(sk.substr(8 * n));
  return out;
}

// The 0.60 text reader: a piece ends after a CR (which gains an LF), after
// 200 characters, or at a ^Z or the end of the file, which end the text.
struct Mb6Reader {
  std::string_view mb6;
  size_t pos;
  bool next(std::string& piece) {
    piece.clear();
    for (;;) {
      if (pos >= mb6.size() || mb6[pos] == '\x1A') {
        ++pos;
        return true;
      }
      char c = mb6[pos++];
      piece.push_back(c);
      if (c == '\r') {
        piece.push_back('\n');
        return false;
      }
      if (piece.size() == 200) return false;
    }
  }
};

struct Expected {
  uint16_t number;
  std::string subject;  // 80 bytes
  std::string text;
};

struct Model {
  std::vector<Expected> records;
  bool fails = false;  // the run must end with exit code 1
};

Model model(std::string_view dir6, std::string_view mb6) {
  Model m;
  size_t count = dir6.size() / 256;
  for (size_t p = 1; p <= count; ++p) {
    const char* r = dir6.data() + (p - 1) * 256;
    if (r[off6::status] == 'K') continue;
    uint16_t seqno = bbs::digits_value(r + off6::seqno, 5);
    if (seqno != p) {
      m.fails = true;
      break;
    }
    uint16_t pn = bbs::digits_value(r + off6::pn, 5);
    if (pn == 0) {
      m.fails = true;
      continue;
    }
    Mb6Reader in{mb6, (static_cast<size_t>(pn) - 1) * 128};
    std::string piece;
    bool ended = in.next(piece);
    if (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "\r\n") == 0)
      piece.resize(piece.size() - 2);
    std::string subject(80, '\0');
    for (size_t i = 0; i < 80 && i < piece.size() && piece[i] != '\0'; ++i)
      subject[i] = piece[i];
    std::string text;
    while (!ended) {
      ended = in.next(piece);
      if (!ended) text += piece;
    }
    if (text.size() > 0xFFFF) {
      m.fails = true;
      continue;
    }
    m.records.push_back({seqno, subject, text});
  }
  return m;
}

void check(const Model& m, int rc, const std::string& dir, const std::string& mb,
           const std::string& wp_before, const std::string& wp) {
  FUZZ_CHECK(rc == (m.fails ? 1 : 0));
  FUZZ_CHECK(dir.size() == m.records.size() * DirRecord::kSize);
  uint32_t at = 0;
  for (size_t k = 0; k < m.records.size(); ++k) {
    const Expected& e = m.records[k];
    DirRecord r;
    std::memcpy(r.bytes.data(), dir.data() + k * DirRecord::kSize, DirRecord::kSize);
    FUZZ_CHECK(r.number() == e.number);
    FUZZ_CHECK(r.next() == static_cast<uint16_t>(e.number + 1));
    FUZZ_CHECK(r.prev() == static_cast<uint16_t>(e.number - 1));
    FUZZ_CHECK(r.text_offset() == at);
    FUZZ_CHECK(r.text_size() == e.text.size());
    FUZZ_CHECK(r.body_size() <= r.text_size());
    FUZZ_CHECK(std::memcmp(r.chars(off::subject), e.subject.data(), 80) == 0);
    FUZZ_CHECK(r.bytes[off::mark] == 'E' && r.bytes[off::status] == ' ');
    FUZZ_CHECK(std::memcmp(r.chars(off::local_call), "QA1ABC", 6) == 0);
    FUZZ_CHECK(r.new_offset() == 0);
    FUZZ_CHECK(mb.compare(at, e.text.size(), e.text) == 0);
    FUZZ_CHECK(at + e.text.size() < mb.size() && mb[at + e.text.size()] == '\x1A');
    at += static_cast<uint32_t>(e.text.size()) + 1;
  }
  FUZZ_CHECK(mb.size() == at);
  // The WP file keeps its whole records in place (entries may be updated
  // in place); a new entry goes right after the last whole record, over a
  // partial remainder, so the file grows by whole records only.
  size_t whole = wp_before.size() / 128 * 128;
  FUZZ_CHECK(wp.size() >= whole);
  for (size_t w = 0; w < whole; w += 128)
    FUZZ_CHECK(wp.compare(w, 6, wp_before, w, 6) == 0);
  if (wp.size() == wp_before.size())
    FUZZ_CHECK(wp.compare(whole, std::string::npos, wp_before, whole) == 0);
  else
    FUZZ_CHECK(wp.size() % 128 == 0 && wp.size() > whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bbs::fuzz;
  if (size < 6) return 0;
  bool sketched = data[0] & 1;
  int hour_offset = static_cast<int8_t>(data[1]) % 100;  // fits 3 characters
  std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
  size_t dir_len = std::min<size_t>(le16(data + 2), rest.size());
  std::string_view dir_part = rest.substr(0, dir_len);
  rest.remove_prefix(dir_len);
  size_t wp_len = std::min<size_t>(le16(data + 4), rest.size());
  std::string wp_before(rest.substr(0, wp_len));
  std::string_view mb6 = rest.substr(wp_len);
  std::string dir6 = sketched ? sketch_dir6(dir_part) : std::string(dir_part);

  const std::string cfg_path = write_scratch_cfg(hour_offset);
  const bbs::Config cfg = scratch_config();
  const std::string dir6_path = scratch_file("old.dir"),
                    mb6_path = scratch_file("old.mb");
  write_file(dir6_path, dir6);
  write_file(mb6_path, mb6);
  write_file(cfg.wp_path, wp_before);
  write_file(cfg.dir_path, "stale dir bytes");
  write_file(cfg.mb_path, "stale mb bytes");

  bbs::FixedClock clock({25, 6, 15}, {12, 0, 0});
  const char* argv[] = {"mblift", dir6_path.c_str(), mb6_path.c_str(), cfg_path.c_str()};
  int rc = bbs::mblift_main(4, argv, quiet_console(), clock);

  check(model(dir6, mb6), rc, read_file(cfg.dir_path), read_file(cfg.mb_path), wp_before,
        read_file(cfg.wp_path));
  return 0;
}
