// The converter from version 0.60 to 0.70: the dir-and-mb conversion with
// its White Pages learning, and the White Pages conversion. Everything one
// run works on lives in a Lift; file errors on 0.70 files throw IoError,
// the converter's own errors LiftError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats60.h"
#include "lift_error.h"
#include "mapped_file.h"
#include "program.h"
#include "rheader.h"
#include "source60.h"
#include "store.h"

namespace bbs {

/// The 0.70 WP file while the dir-and-mb conversion learns into it. The
/// file is the conversion's own while it runs (no reader looks at it before
/// the run ends), so its records are kept here and every changed one goes
/// to the file once, at write_out: in ascending record order, consecutive
/// changed records gathered into few calls. A stop before write_out
/// leaves the file as it was; a stop during it leaves the changed records up
/// to some point written and the rest as they were, so an appended entry is
/// never there without those before it. Either way, the same conversion run
/// again gives the same file: its updates of an entry are the same each
/// time, and the entries it appended before are found, not appended twice.
///
/// The file's records are read where the file is mapped (copied only where
/// it cannot be): the learning changes few of them, and a copy of them all
/// took a fresh page of memory for every 32 records. A record written here
/// is kept apart, in the order the records were first written.
class HeldWhitePages {
 public:
  /// The records a (signed 16-bit) record number can name.
  static constexpr uint32_t kMostHeld = 32767;

  /// Holds the whole records of the open file (at most kMostHeld).
  void load(RecordFile<WpRecord>& file);
  /// A file of more records than a record number names ends the run with
  /// the seek error, before anything is learned.
  void check_count() const;
  /// Whole records in the file, with those appended here.
  uint64_t count() const { return count_; }
  /// Record n (1 to count) in place, until the next write.
  WpView view(uint64_t n) const { return WpView(record(n)); }
  /// Asks the processor to fetch record n (1 to count) ahead of a read.
  void prefetch(uint64_t n) const {
    const uint8_t* at = record(n);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
  }
  /// Appends `in` as record count + 1 (at most kMostHeld: the learning
  /// adds no entry beyond) and returns its number.
  uint64_t append(const WpRecord& in);
  /// Record n (1 to count), held apart for the caller to change in place
  /// (every byte as it was), and written out at write_out.
  uint8_t* edit(uint64_t n);
  /// What the learning did to the file: entries appended, and entries
  /// that were there changed (each counted once).
  struct Learned {
    uint64_t added = 0, updated = 0;
  };
  /// The entries learned so far; before write_out, which forgets them.
  Learned learned() const;
  /// Writes every changed record out; throws IoError. A file that shrank
  /// while it was held gets nothing: what was learned from it is unsure,
  /// and the read of the White Pages fails instead.
  void write_out();
  /// The same on an error path, before its report: what cannot be written
  /// then is left as the file has it.
  void write_out_quietly() noexcept;
  /// Lets the file go (its mapping holds it open); nothing is read after.
  void release() noexcept;

 private:
  const uint8_t* record(uint64_t n) const {
    const uint16_t s = slot_[n - 1] & kSlotMask;
    return s ? written_.get() + size_t{s - 1u} * WpRecord::kSize
             : base_ + (n - 1) * WpRecord::kSize;
  }

  // slot_[n - 1]: where record n is among those written here (from 1; 0
  // for a record as the file has it), with kUnwritten until write_out has
  // written it.
  static constexpr uint16_t kUnwritten = 0x8000, kSlotMask = 0x7FFF;

  RecordFile<WpRecord>* file_ = nullptr;
  MappedFile map_;
  std::unique_ptr<uint8_t[]> copy_;  // where the file could not be mapped
  const uint8_t* base_ = nullptr;    // the file's records, back to back
  std::unique_ptr<uint8_t[]> written_;
  std::unique_ptr<uint16_t[]> slot_;
  uint16_t slots_used_ = 0;
  uint64_t count_ = 0;
  uint64_t file_records_ = 0;  // whole records the file said it had
};

/// What the converter knows of the 0.70 WP file: per call, the record
/// number of its first entry not marked deleted. Kept in step with every
/// entry written, so a lookup costs no file access; bounded by the 16-bit
/// record numbers of the file.
class WpIndex {
 public:
  /// Takes every record held, from the first.
  void load(const HeldWhitePages& wp);
  /// Record number of the first live entry for call, or 0.
  uint16_t find(const char* call) const;
  /// Asks the processor to fetch where find(call) starts to look: the
  /// lookups of the learning go all over the table, and a message is long
  /// enough to hide the wait.
  void prefetch(const char* call) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home_of(key(call))]);
  }
  /// Notes a live entry for call written at record (from 1); an earlier
  /// live entry for the same call stays the one found.
  void add(const char* call, uint64_t record);

 private:
  // A call compares as text over at most 6 characters: its bytes before
  // the first NUL, the rest taken as NULs, make the 48-bit key.
  static uint64_t key(const char* call);
  size_t home_of(uint64_t key) const;
  void make_room(size_t entries);
  // Open addressing, half full at most: key << 16 | record in each slot,
  // 0 for none (record numbers start at 1). One cache line per lookup.
  std::vector<uint64_t> slots_;
  unsigned shift_ = 64;
  size_t used_ = 0;
};

struct Lift {
  Lift(Store& store, const Console& con) : store(store), con(con) {}

  Store& store;
  const Console& con;
  std::string dir6_path;   // the 0.60 dir file (dir-and-mb mode)
  std::string data6_path;  // the 0.60 mb file, or the 0.60 WP file

  SourceFile dir6{LiftError::Why::kReadDir6};
  SourceFile data6{LiftError::Why::kReadMb6};
  Dir6Record dir6_rec;
  // The 0.70 files the conversion writes (open while it runs), and the
  // records it builds.
  std::optional<RecordFile<DirRecord>> dir70;
  std::optional<MbText> mb70;
  std::optional<RecordFile<WpRecord>> wp70;
  DirRecord dir_rec;
  WpRecord wp_rec;
  uint32_t mb_pos = 0;
  // A piece of text: at most 199 characters, CR, LF and NUL, or 200
  // characters and NUL. line_len counts every byte of it, NULs included.
  char line_buf[202] = {};
  size_t line_len = 0;
  // The 0.70 text being written, gathered: it goes to the message base at
  // the end of the text, or whenever it fills.
  char text_buf[8192] = {};
  size_t text_len = 0;
  uint16_t pn = 0;  // the mb6 block where the text of the message starts
  RHeader hdr{};
  // The items of the last accepted R: line of the message, which tell the
  // learning where the message was entered.
  RHeader last_hdr{};
  // The record's origin items wait for last_hdr (see put_origin).
  bool origin_pending = false;
  HeldWhitePages wp;
  WpIndex wp_index;
  /// Messages (or WP entries) converted, and those that could not be
  /// (reported on standard error).
  unsigned converted = 0;
  unsigned refused = 0;
  /// The White Pages entries the dir-and-mb conversion learned.
  HeldWhitePages::Learned learned;
  /// The WP file has no room for a new entry (said once on standard error).
  bool wp_full = false;
  // The date the learning dates entries with, as read at today_second.
  PackedDate today{};
  int64_t today_second = -1;
};

/// Reads the next piece of the 0.60 text into buf (202 bytes) and its
/// length into len. Returns true when the text has ended: at a ^Z, which
/// belongs to no piece, or at the end of the file, which ends the text as
/// a ^Z would.
bool read_mb6_line(SourceFile& in, char* buf, size_t& len);

/// The whole dir-and-mb conversion. The 0.70 dir and mb files are emptied
/// first; the WP file keeps its entries and learns from the headers.
void convert_dir_mb(Lift& lift);
void build_dir_record(Lift& lift);
/// The text at the position of the 0.60 file when it ends (at its ^Z or
/// the end of the file) within 32,767 bytes, which always fit the 65,535
/// that text_size holds; none for a longer one. The file stays at the
/// start of the text.
std::optional<std::span<const uint8_t>> text_in_window(Lift& lift);
/// Measures the text that copy_message_text would write, without writing.
uint32_t measure_message_text(Lift& lift);
/// Prints the message's lines and writes its text to the 0.70 message
/// base: taken in place when text_in_window found it whole, else read
/// piece by piece.
void copy_message_text(Lift& lift, std::optional<std::span<const uint8_t>> whole);
void finish_dir_record(Lift& lift);

/// Creates or updates the WP entries of the sender and of the BBS where the
/// message was entered, from dir_rec and last_hdr.
void learn_from_headers(Lift& lift);

/// Writes a new 0.70 WP file from the 0.60 one.
void convert_white_pages(Lift& lift);

}  // namespace bbs
