// Checks of CFG.BBS itself: values the loader refuses, paths carried over
// from DOS, and data files that are not where the configuration says.
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <string_view>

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
  // Two values beyond the 24th are read for the look at shifted values
  // alone: an extra line pushes the last value there.
  std::vector<std::string> values;
  while (values.size() < kCfgValues.size() + 2) {
    const auto got = in.gets(piece);
    if (got == DosTextStream::kError) {
      if (values.size() >= kCfgValues.size()) break;
      scan.read_error = true;
      scan.error = in.error();
      return scan;
    }
    if (got == DosTextStream::kEnd) break;
    const uint32_t at = line;
    if (piece.back() == '\n') ++line;
    // The loader takes a value as a C string: a NUL ends it.
    if (size_t nul = piece.find('\0'); nul != std::string::npos) piece.resize(nul);
    if (!piece.empty() && piece[0] == ';') continue;
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    const size_t i = values.size();
    values.push_back(piece);
    if (i >= kCfgValues.size()) continue;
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
  scan.hints = shifted_values(values, scan.lines, cfg_name);
  return scan;
}

namespace {

// What a value of each kind looks like, as CFG.BBS holds them: the guesses
// that tell a value standing in another value's place.
bool number_like(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
  return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
}
bool path_like(std::string_view v) {
  return v.find_first_of("/\\.") != std::string_view::npos &&
         v.find(' ') == std::string_view::npos;
}
bool call_like(std::string_view v) {
  return !v.empty() && v.size() <= 6 &&
         v.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
             "0123456789-") == std::string_view::npos &&
         v.find_first_of("0123456789") != std::string_view::npos;
}

// Whether `v` fits value n (1-24).
bool fits(unsigned n, std::string_view v) {
  if (n <= 12) return path_like(v);
  if (n == 13 || n == 15) return call_like(v);
  if (n >= 17 && n <= 21) return number_like(v);
  if (n == 22) return v.find_first_not_of("TSM") == std::string_view::npos;
  if (n == 23) return v.find_first_not_of("ABS") == std::string_view::npos;
  return v.size() <= kCfgValues[n - 1].limit;  // texts
}

std::string value_named(unsigned n) {
  return "value " + std::to_string(n) + " (" + cfg_field(n) + ")";
}

}  // namespace

std::vector<Finding> shifted_values(const std::vector<std::string>& values,
                                    const std::vector<uint32_t>& lines,
                                    const std::string& cfg_name) {
  // The anchor: values 17 to 21 are the only run of numbers. Where the
  // first run of three or more numbers after the paths stands tells the
  // shift; paths, calls and texts seldom look like numbers.
  constexpr unsigned kFirst = 17, kLast = 21;
  const auto count = static_cast<unsigned>(values.size());
  unsigned first = 0, last = 0;
  for (unsigned n = 12; n <= count && first == 0;) {
    unsigned end = n;
    while (end <= count && number_like(values[end - 1])) ++end;
    if (end - n >= 3 && end - n <= 7) {
      first = n;
      last = end - 1;
    }
    n = end > n ? end : n + 1;
  }
  if (first == 0 || (first == kFirst && last == kLast)) return {};
  const int shift = static_cast<int>(first) - static_cast<int>(kFirst);
  const int tail = static_cast<int>(last) - static_cast<int>(kLast);
  auto line_of = [&](unsigned n) {
    return n <= lines.size() ? lines[n - 1] : (lines.empty() ? 0u : lines.back() + 1);
  };
  std::string text = "values " + std::to_string(first) + " to " + std::to_string(last) +
                     " hold numbers, which belong to values 17 (" + cfg_field(kFirst) +
                     ") to 21 (" + cfg_field(kLast) + "): ";
  unsigned from = 1;  // where to look for the first value out of place
  if (shift == tail && shift != 0) {
    const unsigned k = static_cast<unsigned>(shift < 0 ? -shift : shift);
    const std::string some = k == 1 ? "" : std::to_string(k) + " ";
    text += "the values look shifted, as if " +
            (shift < 0 ? (k == 1 ? "a line were" : some + "lines were") + " missing"
                       : (k == 1 ? "an extra line" : some + "extra lines") + " stood") +
            " above line " + std::to_string(line_of(first));
  } else if (first == kFirst) {
    // The numbers start in place and end early or late: a line among them.
    from = kFirst;
    text += "a line among lines " + std::to_string(line_of(kFirst)) + " to " +
            std::to_string(line_of(std::max(last, kLast))) + " looks missing or extra";
  } else {
    return {};  // a number just before them, such as a sysop's name "42"
  }
  unsigned misfit = 0;
  for (unsigned n = from; n <= std::min(count, 24u) && misfit == 0; ++n)
    if (!fits(n, values[n - 1])) misfit = n;
  if (misfit != 0)
    text += "; the first value out of place is " + value_named(misfit) + " on line " +
            std::to_string(line_of(misfit)) + ", \"" + values[misfit - 1] + "\"";
  text += "; compare the file with the table of values in man 5 cfg.bbs";
  return {{cfg_name, "cfg", misfit != 0 ? line_of(misfit) : line_of(first), "",
           "shifted-values", text}};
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

  // A name that stat cannot look up for another reason than its absence
  // (a folder on the way this user may not search): the finding says why.
  auto not_found = [&](unsigned n, const std::string& what, int errnum) {
    if (errnum == ENOENT || errnum == ENOTDIR) return false;
    finding(n, errnum == EACCES ? "no-access" : "unreadable",
            what + " cannot be looked up: " + io_reason(errnum));
    return true;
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
      if (!not_found(n, named(n), errno))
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
      const int errnum = errno;
      if (!not_found(3, named(3), errnum)) {
        if (const std::string other = other_case(dir2); !other.empty())
          finding(3, "missing", named(3) + " does not exist" + other);
      }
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
  } else {
    const std::string folder = "the folder \"" + temp_folder + "\" of " + named(12);
    const bool there = ::stat(temp_folder.c_str(), &st) == 0;
    if ((there && !S_ISDIR(st.st_mode)) || (!there && !not_found(12, folder, errno)))
      finding(12, "missing", folder + " does not exist");
  }
  return host;
}

}  // namespace bbs::check
