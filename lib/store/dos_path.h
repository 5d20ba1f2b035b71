// CFG.BBS paths as the BBS sees them under a DOS emulator: drive letters
// stand for host folders, a backslash separates folders, and a name matches
// an entry of its folder whatever the letter case of either.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "io_error.h"

namespace bbs {

/// The host folders of drives A: to Z:, from BBS_DRIVE_A ... BBS_DRIVE_Z.
class DriveMap {
 public:
  /// Reads the BBS_DRIVE_ variables; an empty value gives the drive no folder.
  static DriveMap from_environment();

  /// `drive` is a letter of either case; an empty folder removes the drive.
  void set(char drive, std::string folder);
  /// The folder of a drive letter of either case; empty when it has none.
  const std::string& folder(char drive) const;
  /// True when some drive has a folder: every path is then read the DOS way.
  bool active() const;

 private:
  std::array<std::string, 26> folders_;
};

/// The drive letter, in upper case, of a path that starts with a letter and
/// a colon ("C:\BBS\DIR.BBS", "c:dir.bbs"); 0 for any other path.
char path_drive(std::string_view path);

/// A CFG.BBS path as found on this host, or what keeps it from being found.
struct HostPath {
  enum Fault {
    kNone,
    kNoDrive,      // a drive letter whose drive has no folder
    kAmbiguous,    // a name matches two or more entries of its folder
    kLeavesDrive,  // ".." climbs above the folder of the drive
  };
  Fault fault = kNone;
  std::string path;                  // the host path to open (kNone)
  char drive = 0;                    // the path's drive letter, upper case; 0 for none
  std::vector<std::string> matches;  // kAmbiguous: the host paths, sorted
};

/// Maps one path value of CFG.BBS. With no drive folder set, the path is
/// taken as written, but a drive path is refused (kNoDrive). With one set,
/// it is read the DOS way: "\" and "/" separate folders, a drive path lies
/// under its drive's folder (a path without a drive lies where it would
/// without the mapping), "." and ".." are taken by name, and each name that
/// does not exist as written takes the one entry of its folder that differs
/// from it only in letter case. A name with no such entry, and everything
/// after it, stays as written: that is where a file the run creates goes.
HostPath map_cfg_path(const std::string& path, const DriveMap& drives);

/// The name of a path that exists with other letter case, read with "/"
/// alone between folders: the path where each name that does not exist as
/// written is replaced by the one entry of its folder that differs only in
/// letter case. Used to point at a file that is there under another case.
HostPath match_letter_case(const std::string& path);

/// What keeps a path from being mapped, for a message, `path` being the
/// value as written: "C:\BBS\DIR.BBS is a DOS path: set BBS_DRIVE_C to the
/// folder of drive C:". Empty for kNone.
std::string host_path_problem(const std::string& path, const HostPath& host);

/// One path of Config that a program opens, with the file kind that the
/// I/O error report of a failed open of that file names.
struct PathUse {
  std::string Config::*field;
  FileKind kind;
};

/// A CFG.BBS path that cannot be mapped: the failed open it stands for, and
/// the line that says why ("<program>: <problem>").
struct UnmappedPath : Error {
  UnmappedPath(IoError error, std::string why)
      : Error("unmapped path"), error(std::move(error)), why(std::move(why)) {}
  IoError error;
  std::string why;
};

/// The CFG.BBS paths that the drive mapping moved, each by its value number
/// as written and on the host: the lines of a program's own name such a
/// file both ways, "C:\BBS\DIR.BBS (/srv/bbs/bbs/DIR.BBS)".
class MappedNames {
 public:
  void add(unsigned value, std::string written, std::string host);
  /// A path for a message: "written (host)" for a host path that the
  /// mapping made, or a value as written that it moved; else `path`.
  std::string shown(const std::string& path) const;
  /// Value n (1-12) both ways, or "" when the mapping did not move it.
  std::string value(unsigned n) const;
  /// The value number of a path as written that the mapping moved; 0 for
  /// any other path.
  unsigned value_of(const std::string& written) const;

 private:
  struct Name {
    unsigned value;
    std::string written, host;
  };
  std::vector<Name> names_;
};

/// Puts the host path of each used path into cfg, in place of the value as
/// written, and returns those that the mapping moved. A path that cannot
/// be mapped throws UnmappedPath before any file is touched, which ends the
/// run with exit code 16 and, on standard error, the report of a failed
/// open of its file, a line feed and the line that says why. The uses are
/// tried in the order given.
MappedNames map_config_paths(Config& cfg, const std::vector<PathUse>& uses,
                             const char* program, const DriveMap& drives);

}  // namespace bbs
