// CFG.BBS: 24 positional value lines naming the BBS's data files and a few
// numbers and letter sets. Loading either fills every field or ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "io_error.h"
#include "textstream.h"

namespace bbs {

/// Longest path a configuration line or a command-line file name may hold.
constexpr size_t kPathMax = 64;

/// The configuration file loaded when the command line names none.
inline constexpr const char* kDefaultCfgName = "cfg.bbs";

/// One value line of CFG.BBS: the Config field it fills and the most
/// characters it may hold.
struct CfgValue {
  const char* field;
  uint8_t limit;
};

/// Values 1 to 24 in file order: value n is kCfgValues[n - 1].
inline constexpr std::array<CfgValue, 24> kCfgValues = {{
    {"msg_path", 64},      {"dir_path", 64},      {"dir2_path", 64},
    {"mb_path", 64},       {"wp_path", 64},       {"jnl_path", 64},
    {"bid_path", 64},      {"help_path", 64},     {"info_path", 64},
    {"fwd_path", 64},      {"gm_path", 64},       {"temp_path", 64},
    {"bbs_call", 6},       {"line14_text", 36},   {"line15_text", 6},
    {"line16_text", 16},   {"hour_offset", 3},    {"line18_number", 3},
    {"keep_months", 3},    {"line20_number", 3},  {"line21_digit", 1},
    {"line22_letters", 4}, {"line23_letters", 4}, {"line24_text", 64},
}};

/// The field name of value n (1 to 24); "" for any other n.
inline const char* cfg_field(unsigned n) {
  return n >= 1 && n <= kCfgValues.size() ? kCfgValues[n - 1].field : "";
}

struct Config {
  std::string msg_path;  // before loading: the name of CFG.BBS itself
  std::string dir_path, dir2_path, mb_path, wp_path, jnl_path, bid_path, help_path,
      info_path, fwd_path, gm_path, temp_path;
  std::string bbs_call, line14_text, line15_text, line16_text;
  uint8_t hour_offset = 0, line18_number = 0, keep_months = 0, line20_number = 0,
          line21_digit = 0;
  std::array<uint8_t, 4> line22_letters{}, line23_letters{};
  std::string line24_text;
  /// Whether value 19 holds a number at all (cfg_number_has_digits): read
  /// as 0 otherwise, which mode 2 must not take for a keep of no months.
  bool keep_months_digits = true;
  /// The paths of value lines 1 to 12 (index = value line) as CFG.BBS
  /// writes them, for messages: a program that changes the store works on
  /// the files that symlinked data paths lead to (resolve_data_links).
  std::array<std::string, 13> as_written;
};

/// Thrown for a value longer than its line allows; the run ends with 16.
struct CfgOverLength {
  std::string path;    // the configuration file
  unsigned value = 0;  // its number, 1 to 24
  size_t length = 0;   // the characters read for it
  bool cut = false;    // a read of 199 characters without the line's end
};

/// The read error "rC" of a file that ends, or reaches ^Z, before its 24th
/// value line: `values` lines were read.
struct CfgEnded : IoError {
  CfgEnded(std::string path, unsigned values)
      : IoError(IoOp::kRead, FileKind::kCfg, std::move(path)), values(values) {}
  unsigned values;
};

/// atoi-like: blanks, one sign, digits; the low 8 bits of the result.
uint8_t cfg_number(const std::string& text);
/// Whether cfg_number finds a digit in the text (after the blanks and the
/// sign), rather than reading 0 for want of one.
bool cfg_number_has_digits(const std::string& text);

/// Reads value line `value` (1 to 24; comments skipped) into `line`, at
/// most the characters kCfgValues allows it. Throws CfgEnded at the end of
/// the stream, IoError "rC" for a failed read and CfgOverLength for a
/// longer value.
void cfg_gets(DosTextStream& in, std::string& line, unsigned value);

/// Fills cfg from an open stream.
void cfg_parse(DosTextStream& in, Config& cfg);

/// The name of a work file beside the temp file: temp_path and `suffix`,
/// with the suffix repeated until the name is none of the files that the
/// configuration names (a temp file TEMP beside a directory TEMP.DIR), so
/// that putting the work file in place can never replace a store file.
std::string work_path(const Config& cfg, const std::string& suffix);
/// The same beside another file: `base` and `suffix`, the suffix repeated
/// until the name is none of the configured files.
std::string side_path(const Config& cfg, const std::string& base,
                      const std::string& suffix);
/// Whether `path` spells one of the files the configuration names.
bool is_configured_name(const Config& cfg, const std::string& path);

/// Puts in place of each symlinked data path (dir, dir2, mb, WP) the file
/// that its links lead to, so that a file is rebuilt beside the real file
/// and renamed there, and the link stays.
void resolve_data_links(Config& cfg);

/// Loads the file named by cfg.msg_path (kDefaultCfgName when empty).
/// Throws IoError "oC" when it cannot be opened.
void cfg_load(Config& cfg);

}  // namespace bbs
