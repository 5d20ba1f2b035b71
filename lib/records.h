// The fixed-size records of the message directory (dir and dir2 files) and
// of the White Pages file, kept as their on-disk bytes with named accessors
// so that fields no program here interprets survive byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "dates.h"

namespace bbs {

// DirRecord, 256 bytes, integers little-endian and unaligned:
//
//   OFFSET WIDTH FIELD           NOTES
//        0     2 number          0 = removed record
//        2     1 type            message type letter
//        3     1 flag
//        4     1 status          'K' = killed, removed by the next kill pass
//        5     2 text_size       bytes of text in the mb file, ^Z not counted
//        7     2 body_size       text_size less the R: header lines
//        9     6 to_call
//       15    36 at_address      space padded
//       51     6 from_call
//       57    36 origin_address  space padded
//       93     3 date            PackedDate
//       96     3 time            PackedTime
//       99    80 subject         NUL padded, no NUL when full
//      179    12 bid             NUL padded
//      191     4 text_offset     byte offset of the text in the mb file
//      195     3 r_date
//      198     3 r_time
//      201    16 origin_id       number@call, NUL padded
//      217    10 spare_text
//      227     6 local_call
//      233     1 mark
//      234     2 spare_word
//      236     2 next            position of the next live record
//      238     2 prev            position of the previous live record
//      240    12 spare_tail
//      252     4 new_offset      work field of the message-base compaction
namespace dir_off {
constexpr size_t number = 0, type = 2, flag = 3, status = 4, text_size = 5,
                 body_size = 7, to_call = 9, at_address = 15, from_call = 51,
                 origin_address = 57, date = 93, time = 96, subject = 99,
                 bid = 179, text_offset = 191, r_date = 195, r_time = 198,
                 origin_id = 201, spare_text = 217, local_call = 227,
                 mark = 233, spare_word = 234, next = 236, prev = 238,
                 spare_tail = 240, new_offset = 252, end = 256;
}
static_assert(dir_off::at_address == dir_off::to_call + 6);
static_assert(dir_off::subject == dir_off::time + 3);
static_assert(dir_off::text_offset == dir_off::bid + 12);
static_assert(dir_off::spare_tail == dir_off::prev + 2);
static_assert(dir_off::new_offset + 4 == dir_off::end);

struct DirRecord {
  static constexpr size_t kSize = 256;
  std::array<uint8_t, kSize> bytes{};

  uint8_t* at(size_t off) { return bytes.data() + off; }
  const uint8_t* at(size_t off) const { return bytes.data() + off; }
  char* chars(size_t off) { return reinterpret_cast<char*>(at(off)); }
  const char* chars(size_t off) const {
    return reinterpret_cast<const char*>(at(off));
  }

  uint16_t u16(size_t off) const { return get_le16(at(off)); }
  void set_u16(size_t off, uint16_t v) { put_le16(at(off), v); }
  uint32_t u32(size_t off) const { return get_le32(at(off)); }
  void set_u32(size_t off, uint32_t v) { put_le32(at(off), v); }

  uint16_t number() const { return u16(dir_off::number); }
  void set_number(uint16_t v) { set_u16(dir_off::number, v); }
  char type() const { return static_cast<char>(bytes[dir_off::type]); }
  char status() const { return static_cast<char>(bytes[dir_off::status]); }
  uint16_t text_size() const { return u16(dir_off::text_size); }
  void set_text_size(uint16_t v) { set_u16(dir_off::text_size, v); }
  uint16_t body_size() const { return u16(dir_off::body_size); }
  void set_body_size(uint16_t v) { set_u16(dir_off::body_size, v); }
  uint32_t text_offset() const { return u32(dir_off::text_offset); }
  void set_text_offset(uint32_t v) { set_u32(dir_off::text_offset, v); }
  uint16_t next() const { return u16(dir_off::next); }
  void set_next(uint16_t v) { set_u16(dir_off::next, v); }
  uint16_t prev() const { return u16(dir_off::prev); }
  void set_prev(uint16_t v) { set_u16(dir_off::prev, v); }
  uint32_t new_offset() const { return u32(dir_off::new_offset); }
  void set_new_offset(uint32_t v) { set_u32(dir_off::new_offset, v); }

  PackedDate get_date(size_t off) const {
    return {bytes[off], bytes[off + 1], bytes[off + 2]};
  }
  void set_date(size_t off, PackedDate d) {
    bytes[off] = d.year;
    bytes[off + 1] = d.month;
    bytes[off + 2] = d.day;
  }
  PackedTime get_time(size_t off) const {
    return {bytes[off], bytes[off + 1], bytes[off + 2]};
  }
  void set_time(size_t off, PackedTime t) {
    bytes[off] = t.hour;
    bytes[off + 1] = t.minute;
    bytes[off + 2] = t.second;
  }
};

// WpRecord, 128 bytes:
//
//   OFFSET WIDTH FIELD         NOTES
//        0     6 call          the key of the entry
//        6     3 first_date    PackedDate
//        9     3 update_date   PackedDate
//       12     3 extra_date    PackedDate
//       15     2 counter
//       17     5 flags         [0] 'D' = deleted, [4] 'I' = learned BBS
//       22    16 text_a        NUL padded
//       38    16 text_b        NUL padded
//       54     6 zip_code      blank padded
//       60    36 home_address  blank padded
//       96     2 msg_ptr_1     message number, 0 = none
//       98     2 msg_ptr_2     message number, 0 = none
//      100     2 aux_word      not a message number
//      102     2 msg_ptr_3     message number, 0 = none
//      104     8 aux_a
//      112     8 aux_b
//      120     3 aux_c
//      123     1 aux_d
//      124     3 aux_e
//      127     1 aux_f
namespace wp_off {
constexpr size_t call = 0, first_date = 6, update_date = 9, extra_date = 12,
                 counter = 15, flags = 17, text_a = 22, text_b = 38,
                 zip_code = 54, home_address = 60, msg_ptr_1 = 96,
                 msg_ptr_2 = 98, aux_word = 100, msg_ptr_3 = 102, aux_a = 104,
                 aux_b = 112, aux_c = 120, aux_d = 123, aux_e = 124,
                 aux_f = 127, end = 128;
}
static_assert(wp_off::flags == wp_off::counter + 2);
static_assert(wp_off::home_address == wp_off::zip_code + 6);
static_assert(wp_off::msg_ptr_1 == wp_off::home_address + 36);
static_assert(wp_off::aux_f + 1 == wp_off::end);

struct WpRecord {
  static constexpr size_t kSize = 128;
  std::array<uint8_t, kSize> bytes{};

  uint8_t* at(size_t off) { return bytes.data() + off; }
  const uint8_t* at(size_t off) const { return bytes.data() + off; }
  char* chars(size_t off) { return reinterpret_cast<char*>(at(off)); }
  const char* chars(size_t off) const {
    return reinterpret_cast<const char*>(at(off));
  }
  uint16_t u16(size_t off) const { return get_le16(at(off)); }
  void set_u16(size_t off, uint16_t v) { put_le16(at(off), v); }

  bool deleted() const { return bytes[wp_off::flags] == 'D'; }

  PackedDate get_date(size_t off) const {
    return {bytes[off], bytes[off + 1], bytes[off + 2]};
  }
  void set_date(size_t off, PackedDate d) {
    bytes[off] = d.year;
    bytes[off + 1] = d.month;
    bytes[off + 2] = d.day;
  }
};

}  // namespace bbs
