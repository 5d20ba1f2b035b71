// CFG.BBS: 24 positional value lines naming the BBS's data files and a few
// numbers and letter sets. Loading either fills every field or ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "textstream.h"

namespace bbs {

/// Longest path a configuration line or a command-line file name may hold.
constexpr size_t kPathMax = 64;

struct Config {
  std::string msg_path;  // before loading: the name of CFG.BBS itself
  std::string dir_path, dir2_path, mb_path, wp_path, jnl_path, bid_path,
      help_path, info_path, fwd_path, gm_path, temp_path;
  std::string bbs_call, line14_text, line15_text, line16_text;
  uint8_t hour_offset = 0, line18_number = 0, keep_months = 0,
          line20_number = 0, line21_digit = 0;
  std::array<uint8_t, 4> line22_letters{}, line23_letters{};
  std::string line24_text;
  /// The paths of value lines 1 to 12 (index = value line) as CFG.BBS
  /// writes them, for messages: a program that changes the store works on
  /// the files that symlinked data paths lead to (resolve_data_links).
  std::array<std::string, 13> as_written;
};

/// Thrown for a value longer than its line allows; the run ends with 16.
struct CfgOverLength {};

/// atoi-like: blanks, one sign, digits; the low 8 bits of the result.
uint8_t cfg_number(const std::string& text);

/// Reads the next value line (comments skipped) of at most `limit`
/// characters into `line`. Throws IoError "rC" at the end of the stream and
/// CfgOverLength for a longer value.
void cfg_gets(DosTextStream& in, std::string& line, uint8_t limit);

/// Fills cfg from an open stream.
void cfg_parse(DosTextStream& in, Config& cfg);

/// The name of a work file beside the temp file: temp_path and `suffix`,
/// with the suffix repeated until the name is none of the files that the
/// configuration names (a temp file TEMP beside a directory TEMP.DIR), so
/// that putting the work file in place can never replace a store file.
std::string work_path(const Config& cfg, const std::string& suffix);
/// The same beside another file: `base` and `suffix`, the suffix repeated
/// until the name is none of the configured files.
std::string side_path(const Config& cfg, const std::string& base, const std::string& suffix);
/// Whether `path` spells one of the files the configuration names.
bool is_configured_name(const Config& cfg, const std::string& path);

/// Puts in place of each symlinked data path (dir, dir2, mb, WP) the file
/// that its links lead to, so that a file is rebuilt beside the real file
/// and renamed there, and the link stays.
void resolve_data_links(Config& cfg);

/// Loads the file named by cfg.msg_path ("cfg.bbs" when empty). Throws
/// IoError "oC" when it cannot be opened.
void cfg_load(Config& cfg);

}  // namespace bbs
