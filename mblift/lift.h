// The converter from version 0.60 to 0.70: the dir-and-mb conversion with
// its White Pages learning, and the White Pages conversion. Everything one
// run works on lives in a Lift; file errors on 0.70 files throw IoError,
// the converter's own errors ExitRequest.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "store.h"
#include "formats60.h"
#include "program.h"
#include "rheader.h"
#include "source60.h"

namespace bbs {

/// What the converter knows of the 0.70 WP file: per call, the record
/// number of its first entry not marked deleted. Kept in step with every
/// entry written, so a lookup costs no file access; bounded by the 16-bit
/// record numbers of the file.
class WpIndex {
 public:
  /// Reads the open WP file once from its start.
  void load(Store& store);
  /// Record number of the first live entry for call, or 0.
  uint16_t find(const char* call) const;
  /// Notes a live entry for call written at record (from 1); an earlier
  /// live entry for the same call stays the one found.
  void add(const char* call, uint64_t record);

 private:
  // A call compares as text over at most 6 characters: the bytes before
  // its first NUL, and their number, make the key.
  static uint64_t key(const char* call);
  std::unordered_map<uint64_t, uint16_t> first_live_;
};

struct Lift {
  Lift(Store& store, const Console& con) : store(store), con(con) {}

  Store& store;
  const Console& con;
  std::string dir6_path;   // the 0.60 dir file (dir-and-mb mode)
  std::string data6_path;  // the 0.60 mb file, or the 0.60 WP file

  SourceFile dir6_fd{ExitRequest{1, "\aread error dir\n", true}};
  SourceFile data6_fd{ExitRequest{1, "\aerror mb6\n", false}};
  Dir6Record dir6_rec;
  uint32_t mb_pos = 0;
  // A piece of text: at most 199 characters, CR, LF and NUL, or 200
  // characters and NUL. line_len counts every byte of it, NULs included.
  char line_buf[202] = {};
  size_t line_len = 0;
  char last_r_line[202] = {};
  RHeader hdr{};
  WpIndex wp_index;
  /// Messages that could not be converted (reported on standard error).
  unsigned refused = 0;
  /// The WP file has no room for a new entry (said once on standard error).
  bool wp_full = false;
};

/// Reads the next piece of the 0.60 text into buf (202 bytes) and its
/// length into len. Returns 1 when the text has ended: at a ^Z, which
/// belongs to no piece, or at the end of the file, which ends the text as
/// a ^Z would.
int read_mb6_line(SourceFile& in, char* buf, size_t& len);

/// The whole dir-and-mb conversion. The 0.70 dir and mb files are emptied
/// first; the WP file keeps its entries and learns from the headers.
void convert_dir_mb(Lift& lift);
void build_dir_record(Lift& lift);
/// Measures the text that copy_message_text would write, without writing.
uint32_t measure_message_text(Lift& lift);
void copy_message_text(Lift& lift);
void finish_dir_record(Lift& lift);

/// Creates or updates the WP entries of the sender and of the BBS where the
/// message was entered, from dir_rec and last_r_line.
void learn_from_headers(Lift& lift);
/// Finds the live entry of call (6 characters) into wp_rec, or prepares a
/// new one; the WP file is positioned so that wp_write rewrites the entry
/// found or appends the new one. True when found.
bool wp_find_or_add(Lift& lift, const char* call);

/// Writes a new 0.70 WP file from the 0.60 one.
void convert_white_pages(Lift& lift);

}  // namespace bbs
