// Every mode of the maintenance program on a store made from the input, run
// in-process on files in the scratch folder with a pinned clock. Modes 0, 1
// and W are checked against a model of their result byte for byte, so that
// a lost or shifted text shows up as well as a crash; modes 2 and K are
// checked for the properties their result must have.
//
// Input: mode byte, layout byte, three 16-bit lengths (dir, mb, WP), then
// the dir bytes, the mb bytes, the WP bytes, and the rest as the gm file.
// With bit 0 of the layout byte set, the dir bytes are 16-byte record
// sketches (number, type, status, next, prev, text offset, date) laid over
// a plausible record, so the fuzzer reaches deep walks quickly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kill_rules.h"
#include "mbsweep/sweep.h"
#include "records.h"
#include "store.h"
#include "support.h"
#include "walk.h"

namespace {

using bbs::DirRecord;
using bbs::WpRecord;
namespace off = bbs::dir_off;

struct Input {
  char mode = 0;  // 0: input too short
  std::string dir, mb, wp, gm;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

DirRecord plausible_record() {
  DirRecord r;
  std::memcpy(r.chars(off::to_call), "ALL   ", 6);
  std::memset(r.chars(off::at_address), ' ', 36);
  std::memcpy(r.chars(off::at_address), "EU.#13", 6);
  std::memcpy(r.chars(off::from_call), "QA1ABC", 6);
  std::memset(r.chars(off::origin_address), ' ', 36);
  std::memcpy(r.chars(off::origin_address), "QB1XYZ.#13.JPN.AS", 17);
  std::memcpy(r.chars(off::subject), "HELLO WORLD", 11);
  std::memcpy(r.chars(off::bid), "1234_QA1ABC", 11);
  return r;
}

std::string sketch_dir(std::string_view sk) {
  std::string out;
  size_t n = sk.size() / 16;
  for (size_t i = 0; i < n; ++i) {
    auto* p = reinterpret_cast<const uint8_t*>(sk.data() + 16 * i);
    DirRecord r = plausible_record();
    r.set_number(le16(p));
    r.bytes[off::type] = p[2];
    r.bytes[off::status] = p[3];
    r.set_next(le16(p + 4));
    r.set_prev(le16(p + 6));
    r.set_text_offset(le16(p + 8));
    r.set_text_size(le16(p + 10));
    r.set_date(off::date, {p[12], p[13], p[14]});
    r.set_time(off::time, {p[15], 0, 0});
    out.append(reinterpret_cast<const char*>(r.bytes.data()), DirRecord::kSize);
  }
  out.append(sk.substr(16 * n));  // a partial record at the end
  return out;
}

Input split(const uint8_t* data, size_t size) {
  Input in;
  if (size < 8) return in;
  static const char kModes[] = {'0', '1', '2', 'K', 'W'};
  in.mode = kModes[data[0] % 5];
  bool sketched = data[1] & 1;
  size_t lens[3] = {le16(data + 2), le16(data + 4), le16(data + 6)};
  std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t n = std::min(lens[i], rest.size());
    parts[i] = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  in.dir = sketched ? sketch_dir(parts[0]) : std::string(parts[0]);
  in.mb = parts[1];
  in.wp = parts[2];
  in.gm = rest;
  return in;
}

DirRecord record_at(const std::string& file, size_t n) {
  DirRecord r;
  std::memcpy(r.bytes.data(), file.data() + (n - 1) * DirRecord::kSize, DirRecord::kSize);
  return r;
}

void put_record(std::string& file, size_t n, const DirRecord& r) {
  std::memcpy(file.data() + (n - 1) * DirRecord::kSize, r.bytes.data(), DirRecord::kSize);
}

// The kill-flag pass as a model over the file's bytes.
std::string model_kill_flags(std::string dir) {
  size_t count = dir.size() / DirRecord::kSize;
  uint16_t prev_live = 0;
  for (size_t n = 1; n <= count; ++n) {
    DirRecord r = record_at(dir, n);
    r.set_prev(prev_live);
    if (r.status() == 'K') r.set_number(0);
    if (r.number() != 0) prev_live = static_cast<uint16_t>(n);
    put_record(dir, n, r);
  }
  uint16_t next_live = static_cast<uint16_t>(count + 1);
  for (size_t n = count; n >= 1; --n) {
    DirRecord r = record_at(dir, n);
    r.set_next(next_live);
    if (r.status() == 'K') r.set_number(0);
    if (r.number() != 0) next_live = static_cast<uint16_t>(n);
    put_record(dir, n, r);
  }
  return dir;
}

// The text of a record: from its offset to the first ^Z or the end.
std::string_view text_at(const std::string& mb, uint32_t offset) {
  if (offset >= mb.size()) return {};
  std::string_view t(mb.data() + offset, mb.size() - offset);
  return t.substr(0, t.find('\x1A'));
}

// The message-base compaction as a model: dir (already relinked) and mb.
void model_compact(std::string& dir, std::string& mb) {
  const auto count = static_cast<uint32_t>(dir.size() / DirRecord::kSize);
  std::string out;
  DirRecord r;
  for (bbs::NextWalk walk(count); walk; walk.step(r.next())) {
    const size_t n = walk.position();
    r = record_at(dir, n);
    if (r.number() == 0) continue;
    uint32_t at = static_cast<uint32_t>(out.size());
    out.append(text_at(mb, r.text_offset()));
    out.push_back('\x1A');
    r.set_new_offset(at);
    r.set_text_offset(at);
    put_record(dir, n, r);
  }
  mb = out;
}

std::string model_compact_wp(const std::string& wp) {
  std::string out;
  for (size_t w = 0; w + WpRecord::kSize <= wp.size(); w += WpRecord::kSize)
    if (wp[w + bbs::wp_off::flags] != 'D') out.append(wp, w, WpRecord::kSize);
  return out;
}

void check_links(const std::string& dir) {
  size_t count = dir.size() / DirRecord::kSize;
  size_t live_seen = 0, live = 0;
  for (size_t n = 1; n <= count; ++n) {
    DirRecord r = record_at(dir, n);
    FUZZ_CHECK(r.prev() < n && r.next() > n);
    FUZZ_CHECK(!(r.status() == 'K' && r.number() != 0));
    if (r.number() != 0) ++live;
  }
  for (size_t n = 1; n <= count;) {
    DirRecord r = record_at(dir, n);
    if (r.number() != 0) ++live_seen;
    n = r.next();
  }
  FUZZ_CHECK(live_seen == live);
}

// Mode K changes nothing but status letters, and only of live records.
void check_kill_marks(const std::string& before, const std::string& after) {
  FUZZ_CHECK(before.size() == after.size());
  size_t count = before.size() / DirRecord::kSize;
  for (size_t n = 1; n <= count; ++n) {
    DirRecord a = record_at(before, n), b = record_at(after, n);
    for (size_t i = 0; i < DirRecord::kSize; ++i) {
      if (a.bytes[i] == b.bytes[i]) continue;
      FUZZ_CHECK(i == off::status && b.status() == 'K' && a.number() != 0);
    }
  }
  size_t tail = count * DirRecord::kSize;
  FUZZ_CHECK(before.compare(tail, std::string::npos, after, tail) == 0);
}

// Mode K as a model: a walk along next (never backwards) that marks what
// the rules' decision kills.
std::string model_kill_marks(std::string dir, const std::string& gm,
                             const bbs::Clock& clock) {
  const bbs::KillRuleTable table = bbs::parse_kill_rules_text(gm, clock);
  const auto count = static_cast<uint32_t>(dir.size() / DirRecord::kSize);
  DirRecord r;
  for (bbs::NextWalk walk(count); walk; walk.step(r.next())) {
    const size_t n = walk.position();
    r = record_at(dir, n);
    if (!bbs::decide_kill(table, r).killed()) continue;
    r.bytes[off::status] = 'K';
    put_record(dir, n, r);
  }
  return dir;
}

// Mode 2: dir holds the live records of the compacted directory, numbered
// 1..n and relinked, byte for byte otherwise; dir2 holds the removed ones;
// every White Pages message number is translated to the new numbering.
void check_mode2(const std::string& compacted, const std::string& dir,
                 const std::string& dir2, const std::string& wp_before,
                 const std::string& wp) {
  size_t count = compacted.size() / DirRecord::kSize;
  std::string want_dir;
  std::vector<uint16_t> new_number(count + 1, 0);  // by old position
  uint16_t live = 0;
  for (size_t n = 1; n <= count; ++n) {
    DirRecord r = record_at(compacted, n);
    if (r.number() != 0) {
      ++live;
      r.set_number(live);
      r.set_prev(static_cast<uint16_t>(live - 1));
      r.set_next(static_cast<uint16_t>(live + 1));
      want_dir.append(reinterpret_cast<const char*>(r.bytes.data()), DirRecord::kSize);
    }
    new_number[n] = live;
  }
  FUZZ_CHECK(dir == want_dir);
  FUZZ_CHECK(dir2.size() == (count - live) * DirRecord::kSize);

  std::string want_wp = wp_before;
  for (size_t w = 0; w + WpRecord::kSize <= want_wp.size(); w += WpRecord::kSize)
    for (size_t p :
         {bbs::wp_off::msg_ptr_1, bbs::wp_off::msg_ptr_2, bbs::wp_off::msg_ptr_3}) {
      auto* at = reinterpret_cast<uint8_t*>(want_wp.data() + w + p);
      uint16_t m = le16(at);
      if (m == 0) continue;
      uint16_t t = m <= count ? new_number[m] : live;
      at[0] = static_cast<uint8_t>(t & 0xFF);
      at[1] = static_cast<uint8_t>(t >> 8);
    }
  FUZZ_CHECK(wp == want_wp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = split(data, size);
  if (!in.mode) return 0;
  using namespace bbs::fuzz;
  bbs::Config cfg = scratch_config();
  write_file(cfg.dir_path, in.dir);
  write_file(cfg.mb_path, in.mb);
  write_file(cfg.wp_path, in.wp);
  write_file(cfg.gm_path, in.gm);
  remove_file(cfg.dir2_path);
  remove_file(cfg.temp_path);
  bbs::FixedClock clock({25, 6, 15}, {12, 0, 0});
  bbs::Store store(cfg, clock);
  const bbs::Console& con = quiet_console();

  bool failed = false;
  try {
    switch (in.mode) {
      case '0': bbs::set_kill_flags(store, con); break;
      case '1':
        bbs::set_kill_flags(store, con);
        bbs::compact_message_base(store, con);
        break;
      case '2':
        bbs::set_kill_flags(store, con);
        bbs::compact_message_base(store, con);
        bbs::compact_directory(store, con);
        bbs::set_kill_flags(store, con);
        break;
      case 'K': bbs::kill_old_messages(store, con); break;
      case 'W': bbs::compact_white_pages(store, con); break;
    }
  } catch (const bbs::IoError&) {
    failed = true;
  } catch (const bbs::SwitchRefused&) {
    failed = true;
  }

  const std::string dir = read_file(cfg.dir_path), mb = read_file(cfg.mb_path),
                    wp = read_file(cfg.wp_path);
  switch (in.mode) {
    case '0':
      FUZZ_CHECK(!failed);
      FUZZ_CHECK(dir == model_kill_flags(in.dir));
      check_links(dir);
      FUZZ_CHECK(mb == in.mb && wp == in.wp);
      break;
    case '1': {
      FUZZ_CHECK(!failed);
      std::string want_dir = model_kill_flags(in.dir), want_mb = in.mb;
      model_compact(want_dir, want_mb);
      FUZZ_CHECK(dir == want_dir);
      FUZZ_CHECK(mb == want_mb);
      FUZZ_CHECK(wp == in.wp);
      break;
    }
    case '2':
      FUZZ_CHECK(!failed);
      {
        std::string want_dir = model_kill_flags(in.dir), want_mb = in.mb;
        model_compact(want_dir, want_mb);
        FUZZ_CHECK(mb == want_mb);
        check_mode2(want_dir, dir, read_file(cfg.dir2_path), in.wp, wp);
      }
      break;
    case 'K':
      FUZZ_CHECK(!failed);
      check_kill_marks(in.dir, dir);
      FUZZ_CHECK(dir == model_kill_marks(in.dir, in.gm, clock));
      FUZZ_CHECK(mb == in.mb && wp == in.wp);
      break;
    case 'W':
      FUZZ_CHECK(!failed);
      FUZZ_CHECK(wp == model_compact_wp(in.wp));
      FUZZ_CHECK(dir == in.dir && mb == in.mb);
      break;
  }
  return 0;
}
