// The dir-and-mb conversion: every 0.60 message that is not killed becomes
// a 0.70 directory record and a text in the 0.70 message base, and the R:
// header lines at the top of its text feed the White Pages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "fields.h"
#include "lift.h"

namespace bbs {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr uint32_t kMaxTextSize = 0xFFFF;  // text_size is 16 bits wide
// Record numbers are signed 16-bit: no program can reach a record beyond.
constexpr uint64_t kMostRecords = 32767;
// The 0.70 files are flushed to disk when the conversion ends; every
// stretch written is sent on its way at once, by a helper thread (the
// kernel's work on the pages is paid by the thread that asks), so that the
// disk works while the conversion goes on and the flush finds little left
// to wait for.
constexpr uint64_t kSyncStretch = 1 << 20;

uint16_t seqno_of(const Dir6Record& r) {
  return digits_value(r.chars(dir6_off::seqno), 5);
}
uint16_t pn_of(const Dir6Record& r) { return digits_value(r.chars(dir6_off::pn), 5); }

// An accepted R: line parses as one and names a BBS whose call is a call
// sign; every other piece is a body line. The piece is given as the bytes
// it was read from (its CR included, not the LF added): a CR can only
// end it.
bool accepted_r_line(Lift& lift, std::string_view piece, bool cr) {
  // Most pieces are body lines, which the first two bytes tell apart; the
  // header is only looked at after a true answer.
  if (piece.size() < 2 || piece[0] != 'R' || piece[1] != ':') return false;
  if (cr) piece.remove_suffix(1);
  return parse_r_line_without_cr(piece, lift.store.cfg.hour_offset, lift.hdr) &&
         is_call_sign(lift.hdr.hdr_call);
}

void seek_to_text(Lift& lift) {
  lift.data6.seek(static_cast<uint64_t>(lift.pn - 1) * kMb6Block);
}

// number@call, each cut at its first space or NUL, NUL padded: with no
// number, "@" and the call.
void set_origin_id(DirRecord& rec, const RHeader& h) {
  char* id = rec.chars(dir_off::origin_id);
  std::memset(id, 0, 16);
  size_t n = word_len(h.hdr_number, 6);
  std::memcpy(id, h.hdr_number, n);
  id[n++] = '@';
  std::memcpy(id + n, h.hdr_call, word_len(h.hdr_call, 6));
}

// Cuts the subject piece in line_buf to the subject.
void cut_subject(Lift& lift) {
  if (lift.line_len >= 2 && lift.line_buf[lift.line_len - 2] == '\r' &&
      lift.line_buf[lift.line_len - 1] == '\n')
    lift.line_buf[lift.line_len - 2] = '\0';
  clear_after_nul(lift.line_buf, 200);
}

// Reads the subject piece into line_buf and cuts it to the subject.
bool read_subject(Lift& lift) {
  const bool ended = read_mb6_line(lift.data6, lift.line_buf, lift.line_len);
  cut_subject(lift);
  return ended;
}

// Nothing reads a piece past its terminating NUL, so the bytes of the
// piece before stay where they are.
bool read_next_piece(Lift& lift) {
  return read_mb6_line(lift.data6, lift.line_buf, lift.line_len);
}

// A message that cannot be converted without losing part of it is left
// out, named on standard error; the rest of the run goes on.
void refuse(Lift& lift, const char* why) {
  std::fflush(lift.con.out);
  std::fprintf(lift.con.err, "\amessage %u not converted: %s\n",
               static_cast<unsigned>(seqno_of(lift.dir6_rec)), why);
  std::fflush(lift.con.err);
  ++lift.refused;
}

// The two lines printed for each message, as printf would format them
// ("seqno: %5u   pn:%u\n", "subject: %s\n"), put together in place and
// written with one call to the stream: printf's parsing of its format was
// a tenth of the run.
class MessageLines {
 public:
  void seqno(uint16_t seqno, uint16_t pn) {
    put("seqno: ", 7);
    put_decimal(seqno, 5);
    put("   pn:", 6);
    put_decimal(pn, 0);
    text_[len_++] = '\n';
  }
  void subject(std::string_view subject) {
    put("subject: ", 9);
    put(subject.data(), subject.size());
    text_[len_++] = '\n';
  }
  void print(std::FILE* out) {
    // The converter's one thread that writes to the stream: no lock.
    ::fwrite_unlocked(text_, 1, len_, out);
    len_ = 0;
  }

 private:
  void put(const char* bytes, size_t n) {
    std::memcpy(text_ + len_, bytes, n);
    len_ += n;
  }
  // Right-aligned in `width` characters, as %5u; %u for a width of 0.
  void put_decimal(uint16_t v, unsigned width) {
    const unsigned n = v >= 10000 ? 5 : v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
    for (unsigned pad = n; pad < width; ++pad) text_[len_++] = ' ';
    for (unsigned i = n; i-- > 0;) {
      text_[len_ + i] = static_cast<char>('0' + v % 10);
      v = static_cast<uint16_t>(v / 10);
    }
    len_ += n;
  }

  char text_[32 + 9 + 200 + 1];
  size_t len_ = 0;
};

}  // namespace

bool read_mb6_line(SourceFile& in, char* buf, size_t& len) {
  size_t i = 0;
  // The piece is taken from the read-ahead window a run at a time: the run
  // ends at the first CR (kept, LF added) or ^Z (dropped), or where the
  // piece is full.
  for (;;) {
    const std::span<const uint8_t> ahead = in.ahead();
    if (ahead.empty()) break;  // the end of the file ends the text as a ^Z would
    const uint8_t* p = ahead.data();
    size_t run = std::min(ahead.size(), 200 - i);
    if (const void* cr = std::memchr(p, '\r', run))
      run = static_cast<size_t>(static_cast<const uint8_t*>(cr) - p) + 1;
    if (const void* eot = std::memchr(p, kCtrlZ, run)) {
      const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(eot) - p);
      std::memcpy(buf + i, p, k);
      i += k;
      in.skip(k + 1);
      break;
    }
    std::memcpy(buf + i, p, run);
    i += run;
    in.skip(run);
    if (p[run - 1] == '\r') {
      buf[i++] = '\n';
      buf[i] = '\0';
      len = i;
      return false;
    }
    if (i == 200) {
      buf[i] = '\0';
      len = i;
      return false;
    }
  }
  buf[i] = '\0';
  len = i;
  return true;
}

void build_dir_record(Lift& lift) {
  const Dir6Record& old = lift.dir6_rec;
  DirRecord& rec = lift.dir_rec;
  // Every field is set anew; spare_tail and new_offset stay zero. The
  // fields of fixed width are filled and copied with memset and memcpy of
  // constant size, which the compiler does in place: through the field
  // helpers, the calls cost more than the bytes.
  rec.bytes.fill(0);
  rec.set_number(seqno_of(old));
  rec.bytes[dir_off::type] = old.bytes[dir6_off::type];
  rec.bytes[dir_off::flag] = ' ';
  rec.bytes[dir_off::status] = ' ';
  rec.set_text_size(0);
  rec.set_body_size(0);
  std::memcpy(rec.chars(dir_off::to_call), old.chars(dir6_off::to_call), 6);
  std::memcpy(rec.chars(dir_off::from_call), old.chars(dir6_off::from_call), 6);
  std::memset(rec.chars(dir_off::origin_address), ' ', 36);
  std::memset(rec.chars(dir_off::origin_id), 0, 16);
  const char* stamp = old.chars(dir6_off::stamp);
  const PackedDate date{stamp_pair(stamp), stamp_pair(stamp + 2), stamp_pair(stamp + 4)};
  const PackedTime time{stamp_pair(stamp + 6), stamp_pair(stamp + 8), 0};
  rec.set_date(dir_off::date, date);
  rec.set_time(dir_off::time, time);
  rec.set_date(dir_off::r_date, date);
  rec.set_time(dir_off::r_time, time);
  std::memset(rec.chars(dir_off::subject), 0, 80);
  put_word_nul(rec.chars(dir_off::bid), old.chars(dir6_off::bid), 12);
  rec.set_text_offset(lift.mb_pos);
}

std::optional<std::span<const uint8_t>> text_in_window(Lift& lift) {
  // Each byte of a 0.60 text becomes at most two (a CR gains an LF), so a
  // text that ends within half the limit fits.
  return lift.data6.bytes_before(static_cast<uint8_t>(kCtrlZ), kMaxTextSize / 2);
}

uint32_t measure_message_text(Lift& lift) {
  const uint64_t start = lift.data6.position();
  uint32_t size = 0;
  bool ended = read_subject(lift);
  if (!ended) ended = read_next_piece(lift);
  while (!ended && size <= kMaxTextSize) {
    size += static_cast<uint32_t>(lift.line_len);
    ended = read_next_piece(lift);
  }
  lift.data6.seek(start);
  return size;
}

namespace {

// The pieces of a text that lies whole in the read window, taken in place:
// the same pieces that read_mb6_line gives, without copying them.
class TextPieces {
 public:
  explicit TextPieces(std::span<const uint8_t> text)
      : p_(reinterpret_cast<const char*>(text.data())), left_(text.size()) {}

  /// The next piece, as the bytes it was read from (a CR that ends it
  /// included) and whether a CR ends it. False when the text ends within
  /// it: the bytes left then, which belong to no piece.
  bool next(std::string_view& piece, bool& cr) {
    const size_t look = std::min<size_t>(left_, 200);
    const void* at = look ? std::memchr(p_, '\r', look) : nullptr;
    const size_t n =
        at ? static_cast<size_t>(static_cast<const char*>(at) - p_) + 1 : look;
    piece = {p_, n};
    cr = at != nullptr;
    p_ += n;
    left_ -= n;
    return cr || n == 200;
  }

 private:
  const char* p_;
  size_t left_;
};

// The subject, from its piece taken in place: what cut_subject leaves of
// the piece in line_buf (up to its CR or first NUL), in its line and in
// the record, NUL padded.
void take_subject(Lift& lift, MessageLines& lines, std::string_view piece, bool cr) {
  if (cr) piece.remove_suffix(1);
  if (const void* nul = std::memchr(piece.data(), '\0', piece.size()))
    piece = piece.substr(
        0, static_cast<size_t>(static_cast<const char*>(nul) - piece.data()));
  lines.subject(piece);
  char* field = lift.dir_rec.chars(dir_off::subject);
  const size_t n = std::min<size_t>(piece.size(), 80);
  std::memcpy(field, piece.data(), n);
  std::memset(field + n, 0, 80 - n);
}

// The text gathered so far goes to the 0.70 message base.
void put_text_out(Lift& lift) {
  lift.mb70->append(lift.text_buf, lift.text_len);
  lift.text_len = 0;
}

void put_text(Lift& lift, const char* bytes, size_t n) {
  if (lift.text_len + n > sizeof lift.text_buf) put_text_out(lift);
  std::memcpy(lift.text_buf + lift.text_len, bytes, n);
  lift.text_len += n;
}

// Each accepted R: line sets the record's origin items over those of the
// line before, so only the last one's are put in: when the learning reads
// them, and at the end of the text.
void put_origin(Lift& lift) {
  if (!lift.origin_pending) return;
  lift.origin_pending = false;
  DirRecord& rec = lift.dir_rec;
  const RHeader& h = lift.last_hdr;
  std::memcpy(rec.chars(dir_off::origin_address), h.hdr_address, 36);
  set_origin_id(rec, h);
  rec.set_date(dir_off::r_date, h.hdr_date);
  rec.set_time(dir_off::r_time, h.hdr_time);
}

// One piece after the subject (its bytes, a CR that ends it included): the
// header items of an R: line, the learning at the first body line after
// them, and the piece in the 0.70 text, an LF after its CR.
void take_piece(Lift& lift, std::string_view piece, bool cr) {
  DirRecord& rec = lift.dir_rec;
  const uint16_t len = static_cast<uint16_t>(piece.size() + (cr ? 1 : 0));
  if (accepted_r_line(lift, piece, cr)) {
    lift.last_hdr = lift.hdr;
    lift.origin_pending = true;
    lift.wp_index.prefetch(lift.hdr.hdr_call);  // the BBS of entry, if this is the last
    rec.set_text_size(static_cast<uint16_t>(rec.text_size() + len));
  } else {
    if (rec.text_size() != 0 && rec.body_size() == 0) {
      put_origin(lift);
      learn_from_headers(lift);
    }
    rec.set_body_size(static_cast<uint16_t>(rec.body_size() + len));
    rec.set_text_size(static_cast<uint16_t>(rec.text_size() + len));
  }
  // A piece (at most 201 bytes with its LF) always fits once the text
  // gathered before has gone out.
  if (lift.text_len + len > sizeof lift.text_buf) put_text_out(lift);
  char* out = lift.text_buf + lift.text_len;
  std::memcpy(out, piece.data(), piece.size());
  if (cr) out[piece.size()] = '\n';
  lift.text_len += len;
  lift.mb_pos += len;
}

}  // namespace

void copy_message_text(Lift& lift, std::optional<std::span<const uint8_t>> whole) {
  MessageLines lines;
  lines.seqno(lift.dir_rec.number(), lift.pn);
  lift.last_hdr = RHeader{};
  lift.origin_pending = false;
  lift.text_len = 0;
  if (whole) {
    TextPieces pieces(*whole);
    std::string_view piece;
    bool cr = false;
    const bool more = pieces.next(piece, cr);
    take_subject(lift, lines, piece, cr);
    lines.print(lift.con.out);
    if (more)
      while (pieces.next(piece, cr)) take_piece(lift, piece, cr);
  } else {
    // Read piece by piece, the subject may fail to be read: the line
    // before goes out first.
    lines.print(lift.con.out);
    bool ended = read_subject(lift);
    lines.subject({lift.line_buf, strnlen(lift.line_buf, 200)});
    lines.print(lift.con.out);
    std::memcpy(lift.dir_rec.chars(dir_off::subject), lift.line_buf, 80);
    try {
      if (!ended) ended = read_next_piece(lift);
      while (!ended) {
        // A CR can only end a piece, which then ends in CR LF.
        const size_t n = lift.line_len;
        const bool cr =
            n >= 2 && lift.line_buf[n - 2] == '\r' && lift.line_buf[n - 1] == '\n';
        take_piece(lift, {lift.line_buf, cr ? n - 1 : n}, cr);
        ended = read_next_piece(lift);
      }
    } catch (const LiftError&) {
      // A piece that cannot be read ends the run: the pieces before it
      // are in the message base, as each was written as it came.
      put_text_out(lift);
      throw;
    }
  }
  put_origin(lift);
  put_text(lift, &kCtrlZ, 1);
  put_text_out(lift);
  lift.mb_pos += 1;
}

void finish_dir_record(Lift& lift) {
  const Dir6Record& old = lift.dir6_rec;
  DirRecord& rec = lift.dir_rec;
  std::memset(rec.chars(dir_off::at_address), ' ', 36);
  std::memcpy(rec.chars(dir_off::at_address), old.chars(dir6_off::at_call), 6);
  std::memset(rec.chars(dir_off::spare_text), ' ', 10);
  std::memset(rec.chars(dir_off::local_call), 0, 6);
  const std::string& call = lift.store.cfg.bbs_call;
  std::memcpy(rec.chars(dir_off::local_call), call.data(),
              std::min<size_t>(call.size(), 6));
  rec.bytes[dir_off::mark] = 'E';
  rec.set_u16(dir_off::spare_word, 0);
  rec.set_next(static_cast<uint16_t>(rec.number() + 1));
  rec.set_prev(static_cast<uint16_t>(rec.number() - 1));
  // Records go out in sequence from the start of the emptied file.
  lift.dir70->write_next(rec);
}

// The learning looks up the sender of each message in the White Pages,
// which lie all over memory: the next record's sender is fetched into the
// processor's cache now, and this one's entry, whose place that look-up
// found while the message before was converted.
void prefetch_learning(Lift& lift) {
  if (const uint8_t* next = lift.dir6.peek(Dir6Record::kSize))
    lift.wp_index.prefetch(reinterpret_cast<const char*>(next) + dir6_off::from_call);
  if (const uint16_t r = lift.wp_index.find(lift.dir6_rec.chars(dir6_off::from_call)))
    lift.wp.prefetch(r);
}

// Every message of the dir6 file, in order.
void convert_messages(Lift& lift) {
  const uint64_t count = lift.dir6.length() / Dir6Record::kSize;
  lift.mb_pos = 0;
  uint64_t next_sync = kSyncStretch;
  uint64_t written = 0;
  for (uint64_t p = 1; p <= count; ++p) {
    if (lift.dir6.read(lift.dir6_rec.bytes.data(), Dir6Record::kSize) !=
        Dir6Record::kSize)
      throw LiftError{LiftError::Why::kReadDir6, lift.dir6_path};
    prefetch_learning(lift);
    if (lift.dir6_rec.bytes[dir6_off::status] == 'K') continue;
    build_dir_record(lift);
    const uint16_t number = lift.dir_rec.number();
    if (number != p)
      throw LiftError{LiftError::Why::kNumberMismatch, lift.dir6_path, 0, p, number};
    // A dir file of 32768 records could no longer be read by any run: the
    // conversion ends before it, with what it has converted so far.
    if (written == kMostRecords) {
      refuse(lift, "a dir file holds at most 32767 records; the conversion stops here");
      break;
    }
    lift.pn = pn_of(lift.dir6_rec);
    if (lift.pn == 0) {
      refuse(lift, "pn 0 names no block of the mb6 file");
      continue;
    }
    seek_to_text(lift);
    // Only a text that does not end within reach is measured piece by
    // piece before it is copied.
    const std::optional<std::span<const uint8_t>> whole = text_in_window(lift);
    if (!whole && measure_message_text(lift) > kMaxTextSize) {
      refuse(lift, "text of 65536 bytes or more");
      continue;
    }
    copy_message_text(lift, whole);
    finish_dir_record(lift);
    ++written;
    ++lift.converted;
    const uint64_t bytes = lift.dir70->position() + lift.mb70->position();
    if (bytes >= next_sync) {
      // From the store's second thread: the kernel's work on the pages is
      // paid by the thread that asks.
      lift.dir70->start_sync_meanwhile();
      lift.mb70->start_sync_meanwhile();
      next_sync = bytes + kSyncStretch;
    }
  }
}

void convert_dir_mb(Lift& lift) {
  Store& store = lift.store;
  const Config& cfg = store.cfg;
  if (!lift.dir6.open(lift.dir6_path))
    throw LiftError{LiftError::Why::kOpenDir6, lift.dir6_path, lift.dir6.error()};
  if (!lift.data6.open(lift.data6_path))
    throw LiftError{LiftError::Why::kOpenMb6, lift.data6_path, lift.data6.error()};
  // The 0.70 dir and mb files are emptied below; if a 0.60 file were one
  // of them, it would be gone before it was read.
  for (const std::string* path : {&cfg.dir_path, &cfg.mb_path, &cfg.wp_path})
    if (lift.dir6.is_same_file(*path) || lift.data6.is_same_file(*path))
      throw LiftError{LiftError::Why::kSourceIsTarget};

  lift.wp70 = store.open_wp();
  lift.wp.load(*lift.wp70);
  lift.dir70 = store.empty_dir();
  lift.mb70 = store.empty_mb();
  lift.wp.check_count();
  lift.wp_index.load(lift.wp);

  try {
    convert_messages(lift);
  } catch (...) {
    // Whatever ends the run, the entries learned so far reach the file
    // before the report is printed, as if each had been written at once.
    lift.wp.write_out_quietly();
    lift.wp.release();
    throw;
  }
  lift.learned = lift.wp.learned();
  lift.wp.write_out();
  lift.wp.release();

  // All three on their way to disk before the first flush waits.
  lift.dir70->start_sync();
  lift.mb70->start_sync();
  lift.wp70->start_sync();
  lift.dir70->close(/*sync=*/true);
  lift.mb70->close(/*sync=*/true);
  lift.wp70->close(/*sync=*/true);
  lift.dir6.close();
  lift.data6.close();
}

}  // namespace bbs
