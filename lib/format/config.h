// CFG.BBS: 24 positional value lines naming the BBS's data files and a few
// numbers and letter sets. Loading either fills every field or ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "file_system.h"
#include "io_error.h"
#include "textstream.h"

namespace bbs {

/// Longest path a configuration line or a command-line file name may hold.
constexpr size_t kPathMax = 64;

/// The configuration file loaded when the command line names none.
inline constexpr const char* kDefaultCfgName = "cfg.bbs";

struct Config {
  std::string msg_path;  // before loading: the name of CFG.BBS itself
  std::string dir_path, dir2_path, mb_path, wp_path, jnl_path, bid_path, help_path,
      info_path, fwd_path, gm_path, temp_path;
  std::string bbs_call, line14_text, line15_text, line16_text;
  uint8_t hour_offset = 0, line18_number = 0, keep_months = 0, line20_number = 0,
          line21_digit = 0;
  std::array<uint8_t, 4> line22_letters{}, line23_letters{};
  std::string line24_path;
  /// Whether value 19 holds a number at all (cfg_number_has_digits): read
  /// as 0 otherwise, which mode 2 must not take for a keep of no months.
  bool keep_months_digits = true;
  /// The paths of value lines 1 to 12 (index = value line) as CFG.BBS
  /// writes them, for messages: a program that changes the store works on
  /// the files that symlinked data paths lead to (resolve_data_links).
  std::array<std::string, 13> as_written;
};

/// One value line of CFG.BBS: the Config field it fills, by name (as
/// mbcheck's findings give it) and as a member, the most characters it may
/// hold, and for a value that names a file, what messages call that file
/// and the file kind an I/O error on it names.
struct CfgValue {
  const char* field;
  uint8_t limit;
  std::string Config::*text = nullptr;  // a value kept as written
  uint8_t Config::*number = nullptr;    // a value read as a number
  const char* file = nullptr;           // a file's name in messages: "dir file"
  FileKind kind = FileKind::kMsg;       // a file's kind in the I/O report
  bool data = false;                    // a data file of the store (dir, dir2, mb, WP)
  bool opened = false;  // a file mbsweep opens: the data files, gm and temp
};

/// Values 1 to 24 in file order: value n is kCfgValues[n - 1]. Values 22
/// and 23 are letter sets, which cfg_parse reads by hand.
inline constexpr std::array<CfgValue, 24> kCfgValues = {{
    {"msg_path", 64, &Config::msg_path, nullptr, "msg file", FileKind::kMsg},
    {"dir_path", 64, &Config::dir_path, nullptr, "dir file", FileKind::kDir, true, true},
    {"dir2_path", 64, &Config::dir2_path, nullptr, "dir2 file", FileKind::kDir, true,
     true},
    {"mb_path", 64, &Config::mb_path, nullptr, "mb file", FileKind::kMb, true, true},
    {"wp_path", 64, &Config::wp_path, nullptr, "WP file", FileKind::kWp, true, true},
    {"jnl_path", 64, &Config::jnl_path, nullptr, "jnl file", FileKind::kJnl},
    {"bid_path", 64, &Config::bid_path, nullptr, "bid file", FileKind::kBid},
    {"help_path", 64, &Config::help_path, nullptr, "help file", FileKind::kHelp},
    {"info_path", 64, &Config::info_path, nullptr, "info file", FileKind::kInfo},
    {"fwd_path", 64, &Config::fwd_path, nullptr, "fwd file", FileKind::kFwd},
    {"gm_path", 64, &Config::gm_path, nullptr, "gm file", FileKind::kGm, false, true},
    {"temp_path", 64, &Config::temp_path, nullptr, "temp file", FileKind::kTemp, false,
     true},
    {"bbs_call", 6, &Config::bbs_call},
    {"line14_text", 36, &Config::line14_text},
    {"line15_text", 6, &Config::line15_text},
    {"line16_text", 16, &Config::line16_text},
    {"hour_offset", 3, nullptr, &Config::hour_offset},
    {"line18_number", 3, nullptr, &Config::line18_number},
    {"keep_months", 3, nullptr, &Config::keep_months},
    {"line20_number", 3, nullptr, &Config::line20_number},
    {"line21_digit", 1, nullptr, &Config::line21_digit},
    {"line22_letters", 4},
    {"line23_letters", 4},
    {"line24_text", 64, &Config::line24_path, nullptr, "line24 file", FileKind::kMsg},
}};

/// The field name of value n (1 to 24); "" for any other n.
inline const char* cfg_field(unsigned n) {
  return n >= 1 && n <= kCfgValues.size() ? kCfgValues[n - 1].field : "";
}

/// Whether value n names a file (values 1 to 12 and 24).
inline bool names_file(unsigned n) {
  return n >= 1 && n <= kCfgValues.size() && kCfgValues[n - 1].file != nullptr;
}

/// The path that value n names (names_file(n)).
inline const std::string& cfg_path(const Config& cfg, unsigned n) {
  return cfg.*kCfgValues[n - 1].text;
}
inline std::string& cfg_path(Config& cfg, unsigned n) {
  return cfg.*kCfgValues[n - 1].text;
}

/// The files that mbsweep opens, in value order: every one of them is
/// mapped to the host before a run of it starts.
std::vector<unsigned> opened_values();

/// A data path (dir, dir2, mb, WP) as CFG.BBS writes it: a symlinked path
/// is worked on where it leads. Any other path is given back as it is.
std::string as_written(const Config& cfg, const std::string& path);

/// Thrown for a value longer than its line allows; the run ends with 16.
struct CfgOverLength : Error {
  CfgOverLength(std::string path, unsigned value, size_t length, bool cut)
      : Error("over-long CFG.BBS value"),
        path(std::move(path)),
        value(value),
        length(length),
        cut(cut) {}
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

/// The files the configuration names, each looked at once (and its folders
/// resolved at most once), for telling several names apart from them: what
/// is_configured_name asks, without asking the file system again per name.
class ConfiguredNames {
 public:
  explicit ConfiguredNames(const Config& cfg);
  bool contains(const std::string& path) const;

 private:
  struct Name {
    std::string lexical;
    FileIdentity id;
  };
  std::vector<Name> names_;
};
/// side_path against names looked at already.
std::string side_path(const ConfiguredNames& names, const std::string& base,
                      const std::string& suffix);

/// Puts in place of each symlinked data path (dir, dir2, mb, WP) the file
/// that its links lead to, so that a file is rebuilt beside the real file
/// and renamed there, and the link stays.
void resolve_data_links(Config& cfg);

/// Loads the file named by cfg.msg_path (kDefaultCfgName when empty).
/// Throws IoError "oC" when it cannot be opened.
void cfg_load(Config& cfg);

}  // namespace bbs
