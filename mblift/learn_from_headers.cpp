// White Pages learning: the R: header lines of a message tell where its
// sender lives and which BBS it was entered at; both get an entry.
#include <cstdio>
#include <cstring>

#include "fields.h"
#include "lift.h"

namespace bbs {
namespace {

// The date of the learning, read again only when the second changes: a
// reading of the local time per message cost a twentieth of the run.
PackedDate today(Lift& lift) {
  const int64_t second = lift.store.clock.seconds();
  if (second != lift.today_second) {
    PackedTime t;
    datetime_now(lift.store.clock, lift.today, t);
    lift.today_second = second;
  }
  return lift.today;
}

void fill_new_entry(WpRecord& w, const char* call, PackedDate now) {
  w.bytes.fill(0);
  copy_bytes(w.chars(wp_off::call), call, 6);
  w.set_date(wp_off::first_date, now);
  w.set_date(wp_off::update_date, now);
  w.set_date(wp_off::extra_date, {88, 1, 1});
  w.set_u16(wp_off::counter, 0);
  space_fill(w.chars(wp_off::flags), 5);
  // text_a, text_b, zip_code, home_address: NUL bytes.
  w.set_u16(wp_off::msg_ptr_1, 0);
  w.set_u16(wp_off::msg_ptr_2, 0);
  w.set_u16(wp_off::aux_word, 0);
  w.set_u16(wp_off::msg_ptr_3, 1);
  w.bytes[wp_off::aux_d] = 20;
}

// The fields the learning sets in an entry, each compared as it is set. A
// found entry is changed where it is held, and held apart for writing only
// once a field of it changes: most are found again with nothing new (a
// copy of each found record, changed and compared, waited on the stores
// of its copy).
class EntryEdit {
 public:
  /// A new entry, made in w.
  explicit EntryEdit(WpRecord& w) : cur_(w.bytes.data()), w_(w.bytes.data()) {}
  /// Record n of the held White Pages.
  EntryEdit(HeldWhitePages& wp, uint64_t n) : wp_(&wp), n_(n), cur_(wp.view(n).data()) {}

  void put(size_t off, const void* bytes, size_t n) {
    if (std::memcmp(cur_ + off, bytes, n) == 0) return;
    if (!w_) cur_ = w_ = wp_->edit(n_);
    std::memcpy(w_ + off, bytes, n);
  }
  void date(size_t off, PackedDate d) {
    const uint8_t b[3] = {d.year, d.month, d.day};
    put(off, b, 3);
  }

 private:
  HeldWhitePages* wp_ = nullptr;
  uint64_t n_ = 0;
  const uint8_t* cur_;
  uint8_t* w_ = nullptr;
};

}  // namespace

uint64_t WpIndex::key(const char* call) {
  // The six bytes, the first the lowest, put together in registers (read
  // back from memory after a copy, they wait for the copy's stores).
  const auto byte = [call](unsigned n) {
    return static_cast<uint64_t>(static_cast<uint8_t>(call[n])) << (8 * n);
  };
  uint64_t k = byte(0) | byte(1) | byte(2) | byte(3) | byte(4) | byte(5);
  // Everything from the first NUL on counts as NULs: the lowest byte that
  // is zero, found for all six at once, cuts the key there.
  constexpr uint64_t kOnes = 0x010101010101, kHighs = 0x808080808080;
  const uint64_t zeros = (k - kOnes) & ~k & kHighs;
  if (zeros != 0) k &= (zeros & (~zeros + 1)) - 1;
  return k;
}

size_t WpIndex::home_of(uint64_t key) const {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);
}

void WpIndex::make_room(size_t entries) {
  if (!slots_.empty() && (entries + 1) * 2 <= slots_.size()) return;
  size_t size = 1024;
  unsigned bits = 10;
  while (size < (entries + 1) * 2) {
    size *= 2;
    ++bits;
  }
  std::vector<uint64_t> old(size, 0);
  old.swap(slots_);
  shift_ = 64 - bits;
  const size_t mask = size - 1;
  for (uint64_t s : old) {
    if ((s & 0xFFFF) == 0) continue;
    size_t i = home_of(s >> 16);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void WpIndex::load(const HeldWhitePages& wp) {
  slots_.clear();
  used_ = 0;
  make_room(static_cast<size_t>(wp.count()));
  // In place: the call and the flags share a record's first cache line.
  for (uint64_t r = 1; r <= wp.count(); ++r) {
    const WpView w = wp.view(r);
    if (!w.deleted()) add(w.chars(wp_off::call), r);
  }
}

uint16_t WpIndex::find(const char* call) const {
  if (slots_.empty()) return 0;
  const uint64_t k = key(call);
  const size_t mask = slots_.size() - 1;
  for (size_t i = home_of(k);; i = (i + 1) & mask) {
    const uint64_t s = slots_[i];
    if (s == 0) return 0;
    if (s >> 16 == k) return static_cast<uint16_t>(s & 0xFFFF);
  }
}

void WpIndex::add(const char* call, uint64_t record) {
  // A record that no 16-bit record number can name is never found again,
  // as a search over the 16-bit record count would not find it either.
  if (record == 0 || record > 0xFFFF) return;
  make_room(used_ + 1);
  const uint64_t k = key(call);
  const size_t mask = slots_.size() - 1;
  size_t i = home_of(k);
  for (; slots_[i] != 0; i = (i + 1) & mask)
    if (slots_[i] >> 16 == k) return;
  slots_[i] = k << 16 | record;
  ++used_;
}

// A new entry would be record 32768, which no run could read: the learning
// adds no more entries (it says so once) and goes on updating those found.
bool room_for_new_entry(Lift& lift) {
  if (lift.wp.count() < HeldWhitePages::kMostHeld) return true;
  if (!lift.wp_full) {
    lift.wp_full = true;
    std::fflush(lift.con.out);
    std::fputs(
        "mblift: the WP file holds 32767 entries, the most it can; no more entries "
        "are added\n",
        lift.con.err);
  }
  return false;
}

namespace {

// The entry of `call` that one message teaches: found, `set` changes it
// where it is held; new, it is made in wp_rec, first dated `first`, and
// appended while the file has room, joining the index.
template <class SetFields>
void learn_entry(Lift& lift, const char* call, PackedDate now, PackedDate first,
                 SetFields&& set) {
  if (const uint16_t r = lift.wp_index.find(call)) {
    EntryEdit edit(lift.wp, r);
    set(edit);
    return;
  }
  if (!room_for_new_entry(lift)) return;
  fill_new_entry(lift.wp_rec, call, now);
  EntryEdit edit(lift.wp_rec);
  edit.date(wp_off::first_date, first);
  set(edit);
  lift.wp_index.add(lift.wp_rec.chars(wp_off::call), lift.wp.append(lift.wp_rec));
}

}  // namespace

void learn_from_headers(Lift& lift) {
  const DirRecord& rec = lift.dir_rec;
  // One reading of the clock dates both entries of the message.
  const PackedDate now = today(lift);
  // The last accepted R: line gave the message its origin_address, and
  // the BBS of entry is that same line's: both entries get its address as
  // their home address, the first word, space padded.
  const RHeader& h = lift.last_hdr;
  char home[36];
  put_word_sp(home, rec.chars(dir_off::origin_address), 36);

  const char* from_call = rec.chars(dir_off::from_call);
  if (is_call_sign(from_call)) {
    learn_entry(lift, from_call, now, rec.get_date(dir_off::r_date), [&](EntryEdit& e) {
      e.date(wp_off::update_date, now);
      e.put(wp_off::home_address, home, 36);
    });
  }

  // The BBS of entry: the call of the last accepted R: line.
  if (is_call_sign(h.hdr_call)) {
    char zip[6];
    put_word_sp(zip, h.hdr_zip, 6);
    learn_entry(lift, h.hdr_call, now, h.hdr_date, [&](EntryEdit& e) {
      e.put(wp_off::flags + 4, "I", 1);
      e.date(wp_off::update_date, now);
      e.put(wp_off::zip_code, zip, 6);
      e.put(wp_off::home_address, home, 36);
    });
  }
}

}  // namespace bbs
