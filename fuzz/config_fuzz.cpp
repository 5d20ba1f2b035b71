// CFG.BBS loader on arbitrary bytes: it either fills every field within its
// limit or throws one of its two errors; the text stream never hands out a
// CR, a ^Z, a line over 199 characters or an LF before the line's end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config.h"
#include "io_error.h"
#include "support.h"

namespace {

using bbs::Config;
using bbs::DosTextStream;

void check_stream(std::string_view text) {
  DosTextStream in;
  in.open_memory(text);
  std::string line;
  size_t total = 0;
  for (;;) {
    DosTextStream::Result r = in.gets(line);
    if (r != DosTextStream::kLine) {
      FUZZ_CHECK(r == DosTextStream::kEnd);
      FUZZ_CHECK(line.empty());
      break;
    }
    FUZZ_CHECK(!line.empty() && line.size() <= 199);
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    FUZZ_CHECK(line.find('\x1A') == std::string::npos);
    size_t lf = line.find('\n');
    FUZZ_CHECK(lf == std::string::npos || lf == line.size() - 1);
    total += line.size();
    FUZZ_CHECK(total <= text.size());
  }
  // The end stays the end.
  FUZZ_CHECK(in.gets(line) == DosTextStream::kEnd);
}

bool fits(const std::string& s, size_t limit) {
  return s.size() <= limit && s.find('\0') == std::string::npos &&
         s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

void check_config(std::string_view text) {
  DosTextStream in;
  in.open_memory(text);
  Config cfg;
  try {
    bbs::cfg_parse(in, cfg);
  } catch (const bbs::IoError& e) {
    FUZZ_CHECK(bbs::io_code(e) == "rC");
    return;
  } catch (const bbs::CfgOverLength&) {
    return;
  }
  for (const std::string* p :
       {&cfg.msg_path, &cfg.dir_path, &cfg.dir2_path, &cfg.mb_path, &cfg.wp_path,
        &cfg.jnl_path, &cfg.bid_path, &cfg.help_path, &cfg.info_path, &cfg.fwd_path,
        &cfg.gm_path, &cfg.temp_path, &cfg.line24_path})
    FUZZ_CHECK(fits(*p, bbs::kPathMax));
  FUZZ_CHECK(fits(cfg.bbs_call, 6));
  FUZZ_CHECK(fits(cfg.line14_text, 36));
  FUZZ_CHECK(fits(cfg.line15_text, 6));
  FUZZ_CHECK(fits(cfg.line16_text, 16));
  for (size_t i = 0; i < 4; ++i) {
    uint8_t a = cfg.line22_letters[i], b = cfg.line23_letters[i];
    FUZZ_CHECK(a == 0 || a == 'T' || a == 'S' || a == 'M');
    FUZZ_CHECK(b == 0 || ((b == 'A' || b == 'B' || b == 'S') && a != 0));
  }
}

void check_number(std::string_view text) {
  std::string s(text.substr(0, 16));
  // The value is the low byte of the signed decimal number, whatever the
  // length of the digit run.
  uint8_t got = bbs::cfg_number(s);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  unsigned v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = (v * 10 + static_cast<unsigned>(s[i] - '0')) & 0xFF;
  if (neg) v = (0x100 - v) & 0xFF;
  FUZZ_CHECK(got == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_stream(text);
  check_config(text);
  check_number(text);
  return 0;
}
