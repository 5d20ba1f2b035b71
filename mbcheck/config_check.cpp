// Checks of CFG.BBS itself: values the loader refuses, paths carried over
// from DOS, and data files that are not where the configuration says.
#include <sys/stat.h>

#include "check.h"
#include "dos_path.h"
#include "fields.h"
#include "file_system.h"
#include "run_checks.h"

namespace bbs::check {
namespace {

// A missing file that is there under other letter case is named with it.
std::string other_case(const std::string& path) {
  const HostPath m = match_letter_case(path);
  struct stat st;
  if (m.fault == HostPath::kAmbiguous) {
    std::vector<std::string> quoted;
    for (const std::string& f : m.matches) quoted.push_back("\"" + f + "\"");
    return "; " + spoken_list(quoted) + " do";
  }
  if (m.path != path && ::lstat(m.path.c_str(), &st) == 0)
    return "; \"" + m.path + "\" does";
  return "";
}

}  // namespace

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
    if (piece.size() > kCfgValues[i].limit)
      scan.fatal.push_back({cfg_name, "cfg", at, kCfgValues[i].field, "over-length",
                            std::to_string(piece.size()) + " characters, more than the " +
                                std::to_string(kCfgValues[i].limit) +
                                " this value allows; no program loads the file",
                            static_cast<unsigned>(i + 1)});
  }
  if (scan.lines.size() < 24)
    scan.fatal.push_back({cfg_name, "cfg", line, kCfgValues[scan.lines.size()].field,
                          "short-file",
                          "the file ends after " + std::to_string(scan.lines.size()) +
                              " value lines; 24 are needed and no program loads it",
                          static_cast<unsigned>(scan.lines.size() + 1)});
  return scan;
}

Config check_config(const Config& cfg, const std::string& cfg_name,
                    const std::vector<uint32_t>& lines, const DriveMap& drives,
                    std::vector<Finding>& out) {
  auto line_of = [&](unsigned n) { return n <= lines.size() ? lines[n - 1] : 0u; };
  auto finding = [&](unsigned n, const char* code, std::string text) {
    out.push_back({cfg_name, "cfg", line_of(n), cfg_field(n), code, std::move(text), n});
  };

  // One finding names every path that the programs cannot read as it
  // stands, with the variables that make them readable: a drive whose
  // folder is not set, or, with no drive folder set, a backslash.
  std::vector<std::string> dos_lines, dos_values;
  std::string drive_letters;
  uint32_t first_line = 0;
  for (unsigned n = 1; n <= 12; ++n) {
    const std::string& p = cfg_path(cfg, n);
    const char d = path_drive(p);
    const bool unmapped = d != 0 && drives.folder(d).empty();
    if (!unmapped && (drives.active() || p.find('\\') == std::string::npos)) continue;
    if (dos_lines.empty()) first_line = line_of(n);
    dos_lines.push_back(std::to_string(line_of(n)));
    dos_values.push_back(std::to_string(n) + " " + cfg_field(n));
    if (unmapped && drive_letters.find(d) == std::string::npos) drive_letters += d;
  }
  if (!dos_lines.empty()) {
    std::vector<std::string> sets;
    for (char d : drive_letters)
      sets.push_back("BBS_DRIVE_" + std::string(1, d) + " to the folder of drive " +
                     std::string(1, d) + ":");
    out.push_back({cfg_name, "cfg", first_line, "", "dos-path",
                   std::string("DOS paths on ") +
                       (dos_lines.size() == 1 ? "line " : "lines ") +
                       spoken_list(dos_lines) +
                       (dos_values.size() == 1 ? " (value " : " (values ") +
                       spoken_list(dos_values) + "): " +
                       (sets.empty() ? "set a BBS_DRIVE_ variable to read them with \\ "
                                       "between folders"
                                     : "set " + spoken_list(sets))});
  }

  // The files that are checked, where the programs would open them; empty
  // where a path cannot be mapped (that is the finding about it).
  Config host = cfg;
  bool mapped[13] = {};
  for (unsigned n : opened_values()) {
    const HostPath h = map_cfg_path(cfg_path(cfg, n), drives);
    cfg_path(host, n) = h.path;
    mapped[n] = h.fault == HostPath::kNone;
    if (h.fault == HostPath::kAmbiguous)
      finding(n, "ambiguous-name", host_path_problem(cfg_path(cfg, n), h));
    else if (h.fault == HostPath::kLeavesDrive)
      finding(n, "outside-drive", host_path_problem(cfg_path(cfg, n), h));
  }
  // A path as written, and the host file where the mapping moved it.
  auto named = [&](unsigned n) {
    const std::string& written = cfg_path(cfg, n);
    const std::string& at = cfg_path(host, n);
    return "\"" + written + "\"" + (at == written ? "" : " (" + at + ")");
  };

  // The files the programs read must be there; dir2 is made by mode 2 and
  // may be missing, and the temp file only needs its folder.
  struct stat st;
  for (unsigned n : {2u, 4u, 5u, 11u}) {
    if (!mapped[n]) continue;
    const std::string& path = cfg_path(host, n);
    if (path.empty()) {
      finding(n, "missing", "the path is empty");
    } else if (::stat(path.c_str(), &st) != 0) {
      finding(n, "missing", named(n) + " does not exist" + other_case(path));
    } else if (!S_ISREG(st.st_mode)) {
      finding(n, "not-a-file", named(n) + " is not a regular file");
    }
  }
  const std::string& dir2 = host.dir2_path;
  if (mapped[3]) {
    if (dir2.empty()) {
      finding(3, "missing", "the path is empty");
    } else if (::stat(dir2.c_str(), &st) != 0) {
      // Mode 2 would start a new dir2 beside the one under another case.
      if (const std::string other = other_case(dir2); !other.empty())
        finding(3, "missing", named(3) + " does not exist" + other);
    } else if (!S_ISREG(st.st_mode)) {
      finding(3, "not-a-file", named(3) + " is not a regular file");
    }
  }
  // Two values naming one file, where a program changes one of them:
  // mbsweep and mblift refuse to run on such a configuration.
  RunFiles changed;
  changed.changed = {2, 3, 4, 5, 12};
  Config linked = host;
  resolve_data_links(linked);
  for (const StoreRefusal& same : find_same_files(linked, changed))
    finding(same.line, "same-file",
            named(same.line) + " is also the " + cfg_file_name(same.other) + " (value " +
                std::to_string(same.other) +
                "); mbsweep and mblift refuse to run until each names a file of its own");
  const std::string temp_folder = folder_of(host.temp_path);
  if (!mapped[12]) {
    // The finding about the path says it all.
  } else if (cfg.temp_path.empty()) {
    finding(12, "missing", "the path is empty");
  } else if (::stat(temp_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    finding(12, "missing",
            "the folder \"" + temp_folder + "\" of " + named(12) + " does not exist");
  }
  return host;
}

}  // namespace bbs::check
