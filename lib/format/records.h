// The fixed-size records of the message directory (dir and dir2 files) and
// of the White Pages file, kept as their on-disk bytes with named accessors
// so that fields no program here interprets survive byte for byte. A record
// owns its bytes; a view reads the same fields from bytes held elsewhere (a
// whole file read into memory) without copying them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "dates.h"

namespace bbs {

/// Where one field of a record layout starts and how many bytes it takes.
struct FieldSpan {
  size_t offset, width;
};

/// True when the fields, in their order, cover [0, size) exactly: each one
/// starts where the one before it ends, and the last ends at the size.
template <size_t N>
constexpr bool covers_exactly(const FieldSpan (&fields)[N], size_t size) {
  size_t end = 0;
  for (const FieldSpan& f : fields) {
    if (f.offset != end) return false;
    end += f.width;
  }
  return end == size;
}

/// True when the fields, in their order, neither overlap nor pass the size;
/// for layouts whose bytes between fields no program reads.
template <size_t N>
constexpr bool in_order_within(const FieldSpan (&fields)[N], size_t size) {
  size_t end = 0;
  for (const FieldSpan& f : fields) {
    if (f.offset < end) return false;
    end = f.offset + f.width;
  }
  return end <= size;
}

/// Little-endian reads at byte offsets, for every record and view; `Self`
/// gives data().
template <class Self>
class FieldReader {
 public:
  const uint8_t* at(size_t off) const { return self().data() + off; }
  const char* chars(size_t off) const { return reinterpret_cast<const char*>(at(off)); }
  uint16_t u16(size_t off) const { return get_le16(at(off)); }
  uint32_t u32(size_t off) const { return get_le32(at(off)); }
  PackedDate get_date(size_t off) const {
    const uint8_t* p = at(off);
    return {p[0], p[1], p[2]};
  }
  PackedTime get_time(size_t off) const {
    const uint8_t* p = at(off);
    return {p[0], p[1], p[2]};
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

/// The writes that go with a reader's fields, for a record that owns its
/// bytes.
template <class Self, class Reader>
class FieldWriter : public Reader {
 public:
  using Reader::at;
  using Reader::chars;
  uint8_t* at(size_t off) { return static_cast<Self&>(*this).data() + off; }
  char* chars(size_t off) { return reinterpret_cast<char*>(at(off)); }
  void set_u16(size_t off, uint16_t v) { put_le16(at(off), v); }
  void set_u32(size_t off, uint32_t v) { put_le32(at(off), v); }
  void set_date(size_t off, PackedDate d) {
    uint8_t* p = at(off);
    p[0] = d.year;
    p[1] = d.month;
    p[2] = d.day;
  }
  void set_time(size_t off, PackedTime t) {
    uint8_t* p = at(off);
    p[0] = t.hour;
    p[1] = t.minute;
    p[2] = t.second;
  }
};

/// A record that owns its N bytes.
template <size_t N>
struct OwnedBytes {
  static constexpr size_t kSize = N;
  std::array<uint8_t, N> bytes{};
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
};

/// N bytes of a record held elsewhere, read only.
template <size_t N>
class ViewedBytes {
 public:
  static constexpr size_t kSize = N;
  explicit ViewedBytes(const uint8_t* p) : p_(p) {}
  const uint8_t* data() const { return p_; }

 private:
  const uint8_t* p_;
};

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
constexpr size_t number = 0, type = 2, flag = 3, status = 4, text_size = 5, body_size = 7,
                 to_call = 9, at_address = 15, from_call = 51, origin_address = 57,
                 date = 93, time = 96, subject = 99, bid = 179, text_offset = 191,
                 r_date = 195, r_time = 198, origin_id = 201, spare_text = 217,
                 local_call = 227, mark = 233, spare_word = 234, next = 236, prev = 238,
                 spare_tail = 240, new_offset = 252, end = 256;
}

inline constexpr FieldSpan kDirFields[] = {
    {dir_off::number, 2},          {dir_off::type, 1},        {dir_off::flag, 1},
    {dir_off::status, 1},          {dir_off::text_size, 2},   {dir_off::body_size, 2},
    {dir_off::to_call, 6},         {dir_off::at_address, 36}, {dir_off::from_call, 6},
    {dir_off::origin_address, 36}, {dir_off::date, 3},        {dir_off::time, 3},
    {dir_off::subject, 80},        {dir_off::bid, 12},        {dir_off::text_offset, 4},
    {dir_off::r_date, 3},          {dir_off::r_time, 3},      {dir_off::origin_id, 16},
    {dir_off::spare_text, 10},     {dir_off::local_call, 6},  {dir_off::mark, 1},
    {dir_off::spare_word, 2},      {dir_off::next, 2},        {dir_off::prev, 2},
    {dir_off::spare_tail, 12},     {dir_off::new_offset, 4},
};
static_assert(covers_exactly(kDirFields, dir_off::end));

/// The named fields of a directory record, for records and views alike.
template <class Self>
class DirReader : public FieldReader<Self> {
 public:
  uint16_t number() const { return this->u16(dir_off::number); }
  char type() const { return *this->chars(dir_off::type); }
  char status() const { return *this->chars(dir_off::status); }
  uint16_t text_size() const { return this->u16(dir_off::text_size); }
  uint16_t body_size() const { return this->u16(dir_off::body_size); }
  uint32_t text_offset() const { return this->u32(dir_off::text_offset); }
  uint16_t next() const { return this->u16(dir_off::next); }
  uint16_t prev() const { return this->u16(dir_off::prev); }
  uint32_t new_offset() const { return this->u32(dir_off::new_offset); }
};

struct DirRecord : OwnedBytes<dir_off::end>,
                   FieldWriter<DirRecord, DirReader<DirRecord>> {
  void set_number(uint16_t v) { set_u16(dir_off::number, v); }
  void set_text_size(uint16_t v) { set_u16(dir_off::text_size, v); }
  void set_body_size(uint16_t v) { set_u16(dir_off::body_size, v); }
  void set_text_offset(uint32_t v) { set_u32(dir_off::text_offset, v); }
  void set_next(uint16_t v) { set_u16(dir_off::next, v); }
  void set_prev(uint16_t v) { set_u16(dir_off::prev, v); }
  void set_new_offset(uint32_t v) { set_u32(dir_off::new_offset, v); }
};

/// A directory record read in place, as mbcheck reads a whole dir file.
struct DirView : ViewedBytes<dir_off::end>, DirReader<DirView> {
  using ViewedBytes::ViewedBytes;
  /// Every record can be looked at as a view.
  DirView(const DirRecord& r) : ViewedBytes(r.data()) {}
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
constexpr size_t call = 0, first_date = 6, update_date = 9, extra_date = 12, counter = 15,
                 flags = 17, text_a = 22, text_b = 38, zip_code = 54, home_address = 60,
                 msg_ptr_1 = 96, msg_ptr_2 = 98, aux_word = 100, msg_ptr_3 = 102,
                 aux_a = 104, aux_b = 112, aux_c = 120, aux_d = 123, aux_e = 124,
                 aux_f = 127, end = 128;
}

inline constexpr FieldSpan kWpFields[] = {
    {wp_off::call, 6},          {wp_off::first_date, 3}, {wp_off::update_date, 3},
    {wp_off::extra_date, 3},    {wp_off::counter, 2},    {wp_off::flags, 5},
    {wp_off::text_a, 16},       {wp_off::text_b, 16},    {wp_off::zip_code, 6},
    {wp_off::home_address, 36}, {wp_off::msg_ptr_1, 2},  {wp_off::msg_ptr_2, 2},
    {wp_off::aux_word, 2},      {wp_off::msg_ptr_3, 2},  {wp_off::aux_a, 8},
    {wp_off::aux_b, 8},         {wp_off::aux_c, 3},      {wp_off::aux_d, 1},
    {wp_off::aux_e, 3},         {wp_off::aux_f, 1},
};
static_assert(covers_exactly(kWpFields, wp_off::end));

/// The named fields of a White Pages entry, for records and views alike.
template <class Self>
class WpReader : public FieldReader<Self> {
 public:
  bool deleted() const { return *this->chars(wp_off::flags) == 'D'; }
};

struct WpRecord : OwnedBytes<wp_off::end>, FieldWriter<WpRecord, WpReader<WpRecord>> {};

/// A White Pages entry read in place.
struct WpView : ViewedBytes<wp_off::end>, WpReader<WpView> {
  using ViewedBytes::ViewedBytes;
  WpView(const WpRecord& r) : ViewedBytes(r.data()) {}
};

}  // namespace bbs
