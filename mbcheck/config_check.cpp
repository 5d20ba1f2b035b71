// Checks of CFG.BBS itself: values the loader refuses, paths carried over
// from DOS, and data files that are not where the configuration says.
#include <cctype>
#include <sys/stat.h>

#include "check.h"
#include "file_system.h"
#include "store_guard.h"

namespace bbs::check {
namespace {

constexpr const char* kFields[24] = {
    "msg_path",      "dir_path",      "dir2_path",     "mb_path",
    "wp_path",       "jnl_path",      "bid_path",      "help_path",
    "info_path",     "fwd_path",      "gm_path",       "temp_path",
    "bbs_call",      "line14_text",   "line15_text",   "line16_text",
    "hour_offset",   "line18_number", "keep_months",   "line20_number",
    "line21_digit",  "line22_letters", "line23_letters", "line24_text"};

constexpr uint8_t kLimits[24] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                 6,  36, 6,  16, 3,  3,  3,  3,  1,  4,  4,  64};

bool looks_like_dos(const std::string& path) {
  if (path.find('\\') != std::string::npos) return true;
  return path.size() >= 2 && path[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

const char* cfg_field(unsigned n) { return n >= 1 && n <= 24 ? kFields[n - 1] : ""; }

CfgScan scan_config(DosTextStream& in, const std::string& cfg_name) {
  CfgScan scan;
  std::string piece;
  uint32_t line = 1;
  while (scan.lines.size() < 24) {
    const auto got = in.gets(piece);
    if (got == DosTextStream::kError) {
      scan.read_error = true;
      return scan;
    }
    if (got == DosTextStream::kEnd) break;
    const uint32_t at = line;
    if (piece.back() == '\n') ++line;
    // The loader takes a value as a C string: a NUL ends it.
    if (size_t nul = piece.find('\0'); nul != std::string::npos) piece.resize(nul);
    if (!piece.empty() && piece[0] == ';') continue;
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    const size_t i = scan.lines.size();
    scan.lines.push_back(at);
    if (piece.size() > kLimits[i])
      scan.fatal.push_back({cfg_name, "cfg", at, kFields[i], "over-length",
                            std::to_string(piece.size()) +
                                " characters, more than the " +
                                std::to_string(kLimits[i]) +
                                " this value allows; no program loads the file"});
  }
  if (scan.lines.size() < 24)
    scan.fatal.push_back({cfg_name, "cfg", line, kFields[scan.lines.size()],
                          "short-file",
                          "the file ends after " + std::to_string(scan.lines.size()) +
                              " value lines; 24 are needed and no program loads it"});
  return scan;
}

void check_config(const Config& cfg, const std::string& cfg_name,
                  const std::vector<uint32_t>& lines, std::vector<Finding>& out) {
  const std::string* paths[12] = {&cfg.msg_path,  &cfg.dir_path,  &cfg.dir2_path,
                                  &cfg.mb_path,   &cfg.wp_path,   &cfg.jnl_path,
                                  &cfg.bid_path,  &cfg.help_path, &cfg.info_path,
                                  &cfg.fwd_path,  &cfg.gm_path,   &cfg.temp_path};
  auto line_of = [&](unsigned n) { return n <= lines.size() ? lines[n - 1] : 0u; };
  auto finding = [&](unsigned n, const char* code, std::string text) {
    out.push_back({cfg_name, "cfg", line_of(n), kFields[n - 1], code, std::move(text)});
  };

  for (unsigned n = 1; n <= 12; ++n)
    if (looks_like_dos(*paths[n - 1]))
      finding(n, "dos-path",
              "\"" + *paths[n - 1] +
                  "\" looks like a DOS path; paths are used as written, with / "
                  "between folders and no drive letter");

  // The files the programs read must be there; dir2 is made by mode 2 and
  // may be missing, and the temp file only needs its folder.
  for (unsigned n : {2u, 4u, 5u, 11u}) {
    const std::string& path = *paths[n - 1];
    struct stat st;
    if (path.empty()) {
      finding(n, "missing", "the path is empty");
    } else if (::stat(path.c_str(), &st) != 0) {
      finding(n, "missing", "\"" + path + "\" does not exist");
    } else if (!S_ISREG(st.st_mode)) {
      finding(n, "not-a-file", "\"" + path + "\" is not a regular file");
    }
  }
  struct stat st;
  const std::string& dir2 = cfg.dir2_path;
  if (dir2.empty())
    finding(3, "missing", "the path is empty");
  else if (::stat(dir2.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    finding(3, "not-a-file", "\"" + dir2 + "\" is not a regular file");
  // Two values naming one file, where a program changes one of them:
  // mbsweep and mblift refuse to run on such a configuration.
  RunFiles changed;
  changed.changed = {2, 3, 4, 5, 12};
  for (const StoreRefusal& same : find_same_files(cfg, changed))
    finding(same.line, "same-file",
            "\"" + *paths[same.line - 1] + "\" is also the " + cfg_file_name(same.other) +
                " (value " + std::to_string(same.other) +
                "); mbsweep and mblift refuse to run until each names a file of its own");
  const std::string temp_folder = folder_of(cfg.temp_path);
  if (cfg.temp_path.empty()) {
    finding(12, "missing", "the path is empty");
  } else if (::stat(temp_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    finding(12, "missing", "the folder \"" + temp_folder + "\" of \"" +
                               cfg.temp_path + "\" does not exist");
  }
}

}  // namespace bbs::check
