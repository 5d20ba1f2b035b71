// What every program's main shares: the two output streams, the banner, and
// the one place where a fatal error becomes its report and exit code.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace bbs {

/// Standard output and standard error of a run (files in tests).
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

/// Ends the run with `code` after writing `text` to standard error, or to
/// standard output when `to_out` is set.
struct ExitRequest {
  int code;
  std::string text;
  bool to_out = false;
};

inline constexpr const char* kVersionLine =
    "OSKELD BBS SYSTEM  Version 0.70beta5";
inline constexpr const char* kSystemNotice =
    "Free software for packet-radio BBS operators; no warranty.";

/// The four banner lines: version, system notice, title, program notice.
void print_banner(const Console& con, const char* title, const char* notice);

/// Refuses a command-line file name that does not fit a 64-character path
/// buffer: "\afile name too long\n", exit code 1.
void check_name_length(const std::string& name);

struct Config;
/// Loads CFG.BBS into cfg from the file named on the command line, or from
/// the default name when `name` is null; an over-long name is refused first.
/// Symlinked data paths are resolved (resolve_data_links).
void load_config(Config& cfg, const char* name);

/// Runs body and turns IoError, CfgOverLength, StoreInUse and ExitRequest
/// into their texts and exit codes.
int run_main(const Console& con, const std::function<int()>& body);

/// Whether standard output lost bytes (a closed pipe, a full disk): flushes
/// it and tests its error flag.
bool console_failed(const Console& con);

}  // namespace bbs
