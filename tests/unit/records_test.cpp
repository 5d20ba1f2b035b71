// The dir and White Pages records: each field at its offset, the read-only
// views, and the field tables' own checks.
#include <gtest/gtest.h>

#include "records.h"
#include "testutil.h"

namespace bbs {
namespace {

// Values lie with the low byte first: 70000 is 0x00011170, so bytes 191 to 194 hold 70 11 01 00.
// The neighbouring fields are set too, so a wrong offset or width shows up.
TEST(Records, FieldsSitAtTheirOffsets) {
  DirRecord r;
  r.set_text_offset(70000);
  EXPECT_EQ(r.bytes[191], 0x70);
  EXPECT_EQ(r.bytes[192], 0x11);
  EXPECT_EQ(r.bytes[193], 0x01);
  EXPECT_EQ(r.bytes[194], 0x00);
  r.set_number(0x1234);
  EXPECT_EQ(r.bytes[0], 0x34);
  EXPECT_EQ(r.bytes[1], 0x12);
  r.set_next(0xBEEF);
  r.set_prev(0x0102);
  r.set_new_offset(0xA1B2C3D4);
  EXPECT_EQ(r.bytes[236], 0xEF);
  EXPECT_EQ(r.bytes[237], 0xBE);
  EXPECT_EQ(r.bytes[238], 0x02);
  EXPECT_EQ(r.bytes[239], 0x01);
  EXPECT_EQ(r.bytes[252], 0xD4);
  EXPECT_EQ(r.bytes[255], 0xA1);
  r.set_text_size(0x0506);
  r.set_body_size(0x0708);
  EXPECT_EQ(r.bytes[5], 0x06);
  EXPECT_EQ(r.bytes[8], 0x07);
  r.set_date(dir_off::r_date, {95, 1, 2});
  EXPECT_EQ(r.bytes[195], 95);
  EXPECT_EQ(r.bytes[197], 2);

  WpRecord w;
  w.set_u16(wp_off::msg_ptr_3, 0x0201);
  EXPECT_EQ(w.bytes[102], 0x01);
  EXPECT_EQ(w.bytes[103], 0x02);
  w.bytes[wp_off::flags] = 'D';
  EXPECT_TRUE(w.deleted());
  w.bytes[wp_off::flags] = ' ';
  // Only the first flag byte marks a record as deleted; a 'D' in the byte after it does not count.
  w.bytes[wp_off::flags + 1] = 'D';
  EXPECT_FALSE(w.deleted());
}

TEST(Records, ViewsReadTheBytesInPlace) {
  DirRecord r = test::make_dir(7, 70000, 300, 'K');
  r.set_next(9);
  r.set_time(dir_off::r_time, {23, 59, 58});
  const test::Bytes file = test::records({DirRecord{}, r});
  // The view starts at the second record, behind an empty one, and points into `file`, which has
  // to stay alive and unmoved while the view is used.
  const DirView v(reinterpret_cast<const uint8_t*>(file.data()) + DirRecord::kSize);
  EXPECT_EQ(v.number(), 7);
  EXPECT_EQ(v.status(), 'K');
  EXPECT_EQ(v.text_offset(), 70000u);
  EXPECT_EQ(v.text_size(), 300);
  EXPECT_EQ(v.next(), 9);
  EXPECT_EQ(v.get_time(dir_off::r_time), (PackedTime{23, 59, 58}));
  EXPECT_EQ(DirView(r).data(), r.data());

  WpRecord w;
  w.bytes[wp_off::flags] = 'D';
  EXPECT_TRUE(WpView(w).deleted());
}

// Each span is an offset and a length. In `gap` byte 2 belongs to no field, and in `overlap` byte
// 1 belongs to two. These are static_asserts, so a broken check stops the build.
TEST(Records, FieldTablesTellGapsAndOverlaps) {
  constexpr FieldSpan whole[] = {{0, 2}, {2, 2}};
  constexpr FieldSpan gap[] = {{0, 2}, {3, 1}};
  constexpr FieldSpan overlap[] = {{0, 2}, {1, 2}};
  static_assert(covers_exactly(whole, 4));
  static_assert(!covers_exactly(whole, 5) && !covers_exactly(gap, 4) &&
                !covers_exactly(overlap, 3));
  // Gaps are allowed here, but the last field ends at 4 and so does not fit within 3.
  static_assert(in_order_within(gap, 4) && !in_order_within(gap, 3));
  static_assert(!in_order_within(overlap, 4));
}

}  // namespace
}  // namespace bbs
