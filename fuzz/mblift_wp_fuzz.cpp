// The White Pages conversion, run as the whole program in-process on a 0.60
// WP file made from the input (optionally after stale 0.70 bytes). Every
// byte of every converted entry is predicted from the 0.60 record.
//
// Input: one byte (bit 0: a stale 0.70 WP file exists), then the 0.60 file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "mblift/cli.h"
#include "mblift/formats60.h"
#include "mblift/lift.h"
#include "records.h"
#include "support.h"

namespace {

namespace off = bbs::wp_off;
namespace off6 = bbs::wp6_off;

uint16_t digits(const char* f, size_t n) {
  uint16_t v = 0;
  for (size_t i = 0; i < n; ++i)
    if (f[i] >= '0' && f[i] <= '9') v = static_cast<uint16_t>(v * 10 + (f[i] - '0'));
  return v;
}

// Its first word (to a space or NUL), padded; a leading '?' means none,
// which is all NUL.
void word(std::string& out, size_t at, const char* src, size_t n, char pad) {
  if (src[0] == '?') {
    out.replace(at, n, n, '\0');
    return;
  }
  size_t i = 0;
  for (; i < n && src[i] != ' ' && src[i] != '\0'; ++i) out[at + i] = src[i];
  for (; i < n; ++i) out[at + i] = pad;
}

std::string expected_entry(const char* r) {
  std::string w(128, '\0');
  w.replace(off::call, 6, r + off6::call, 6);
  for (auto [to, from] : {std::pair{off::first_date, off6::first_date},
                          std::pair{off::update_date, off6::update_date},
                          std::pair{off::extra_date, off6::extra_date}})
    for (size_t k = 0; k < 3; ++k)
      w[to + k] = static_cast<char>(digits(r + from + 2 * k, 2));
  uint16_t counter = digits(r + off6::counter, 5);
  w[off::counter] = static_cast<char>(counter & 0xFF);
  w[off::counter + 1] = static_cast<char>(counter >> 8);
  w.replace(off::flags, 5, 5, ' ');
  word(w, off::text_a, r + off6::text_a, 16, '\0');
  word(w, off::text_b, r + off6::text_b, 16, '\0');
  word(w, off::zip_code, r + off6::zip_code, 6, ' ');
  word(w, off::home_address, r + off6::home_call, 6, ' ');
  w[off::msg_ptr_3] = 1;
  w[off::aux_d] = 20;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bbs::fuzz;
  if (size < 1) return 0;
  std::string_view wp6(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string cfg_path = write_scratch_cfg(0);
  const bbs::Config cfg = scratch_config();
  const std::string wp6_path = scratch_file("old.wp");
  write_file(wp6_path, wp6);
  if (data[0] & 1)
    write_file(cfg.wp_path, std::string(300, 'x'));
  else
    remove_file(cfg.wp_path);

  bbs::FixedClock clock({25, 6, 15}, {12, 0, 0});
  const char* argv[] = {"mblift", (data[0] & 2) ? "W" : "w", wp6_path.c_str(),
                        cfg_path.c_str()};
  int rc = bbs::mblift_main(4, argv, quiet_console(), clock);
  FUZZ_CHECK(rc == 0);

  std::string want;
  for (size_t at = 0; at + 128 <= wp6.size(); at += 128)
    want += expected_entry(wp6.data() + at);
  FUZZ_CHECK(read_file(cfg.wp_path) == want);
  return 0;
}
