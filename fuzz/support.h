// What the fuzz targets share: a private scratch folder (on tmpfs when the
// machine has one, since the programs flush files to disk), whole-file I/O,
// a console that swallows output, and a check that aborts with a message
// so that libFuzzer keeps the input that broke an invariant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.h"
#include "program.h"

namespace bbs::fuzz {

/// A folder made once per process and emptied by nobody: each run
/// overwrites the same few files.
const std::string& scratch();
/// Path of a file in the scratch folder.
std::string scratch_file(const char* name);

void write_file(const std::string& path, std::string_view bytes);
/// Whole content, or "<missing>" when the file is not there.
std::string read_file(const std::string& path);
bool exists(const std::string& path);
void remove_file(const std::string& path);

/// stdout and stderr of the operations under test, both to /dev/null.
const Console& quiet_console();

/// A Config whose data files all lie in the scratch folder.
Config scratch_config();

/// Writes a CFG.BBS naming the data files of scratch_config() with the
/// given hour offset (CFG.BBS line 17) and returns its path, for the
/// targets that run a whole program.
std::string write_scratch_cfg(int hour_offset);

[[noreturn]] void fail(const char* what, const char* file, int line);

}  // namespace bbs::fuzz

#define FUZZ_CHECK(cond)                                       \
  do {                                                         \
    if (!(cond)) ::bbs::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)
