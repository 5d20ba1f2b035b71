// The White Pages conversion: a new 0.70 WP file, one entry per 0.60
// record in the same order, every byte of each entry set.
#include <cstdio>

#include "fields.h"
#include "lift.h"

namespace bbs {
namespace {

void fill_text(char* dst, const char* src, uint8_t n, bool nul_pad) {
  if (src[0] == '?') {
    zero_fill(dst, n);
  } else if (nul_pad) {
    put_word_nul(dst, src, n);
  } else {
    put_word_sp(dst, src, n);
  }
}

WpRecord convert_entry(const Wp6Record& old) {
  WpRecord w;
  w.bytes.fill(0);
  copy_bytes(w.chars(wp_off::call), old.chars(wp6_off::call), 6);
  w.set_date(wp_off::first_date, digits_date(old.chars(wp6_off::first_date)));
  w.set_date(wp_off::update_date, digits_date(old.chars(wp6_off::update_date)));
  w.set_date(wp_off::extra_date, digits_date(old.chars(wp6_off::extra_date)));
  w.set_u16(wp_off::counter, digits_value(old.chars(wp6_off::counter), 5));
  space_fill(w.chars(wp_off::flags), 5);
  fill_text(w.chars(wp_off::text_a), old.chars(wp6_off::text_a), 16, true);
  fill_text(w.chars(wp_off::text_b), old.chars(wp6_off::text_b), 16, true);
  fill_text(w.chars(wp_off::zip_code), old.chars(wp6_off::zip_code), 6, false);
  // The 0.60 home BBS is a bare call: the first part of the address.
  fill_text(w.chars(wp_off::home_address), old.chars(wp6_off::home_call), 6, false);
  zero_fill(w.chars(wp_off::home_address + 6), 30);
  w.set_u16(wp_off::msg_ptr_1, 0);
  w.set_u16(wp_off::msg_ptr_2, 0);
  w.set_u16(wp_off::aux_word, 0);
  w.set_u16(wp_off::msg_ptr_3, 1);
  w.bytes[wp_off::aux_d] = 20;
  return w;
}

}  // namespace

void convert_white_pages(Lift& lift) {
  Store& store = lift.store;
  SourceFile wp6(LiftError::Why::kReadWp6);
  if (!wp6.open(lift.data6_path))
    throw LiftError{LiftError::Why::kOpenWp6, lift.data6_path, wp6.error()};
  // The 0.70 file is created anew; it must not be the file being read.
  if (wp6.is_same_file(store.cfg.wp_path))
    throw LiftError{LiftError::Why::kSourceIsTarget};

  lift.wp70 = store.empty_wp();
  const uint64_t count = wp6.length() / Wp6Record::kSize;
  Wp6Record old;
  for (uint64_t i = 0; i < count; ++i) {
    // A WP file of 32768 entries could no longer be read by any run.
    if (i == 32767) {
      std::fflush(lift.con.out);
      std::fputs(
          "\aWP entry 32768 not converted: a WP file holds at most 32767 entries; "
          "the conversion stops here\n",
          lift.con.err);
      lift.refused = static_cast<unsigned>(count - i);
      break;
    }
    if (wp6.read(old.bytes.data(), Wp6Record::kSize) != Wp6Record::kSize)
      throw LiftError{LiftError::Why::kReadWp6, lift.data6_path};
    lift.wp70->write_next(convert_entry(old));
    ++lift.converted;
  }
  lift.wp70->close(/*sync=*/true);
  wp6.close();
}

}  // namespace bbs
