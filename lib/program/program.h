// What every program's entry function shares: the two output streams, the
// banner, the command-line names and CFG.BBS every program loads alike, and
// the exit for the failures every program shares.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "error.h"

namespace bbs {

/// Standard output and standard error of a run (files in tests).
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

/// How a run that stops early ends: its exit code, and `text` on standard
/// error, or on standard output when `to_out` is set; then `note`, when
/// there is one, as a line of the program's own on standard error.
struct Exit {
  int code;
  std::string text;
  bool to_out = false;
  std::string note = {};  // without its line feed
};

class MappedNames;

/// The run that ends: the program's name, which starts every line of its
/// own, and the name of CFG.BBS as its command line gave it, which the
/// lines that send the operator to mbcheck name.
struct Invocation {
  const char* program;
  std::string cfg_name;
  /// A TNC program, whose main holds the terminal in a mode of its own: a
  /// failure that is none of the typed ones goes on up to run_main, which
  /// reports it once the terminal is put back.
  bool holds_terminal = false;
  /// Whether the command line named CFG.BBS; when it did not, `args` are
  /// its arguments, which a command that names CFG.BBS repeats.
  bool cfg_named = true;
  std::vector<std::string> args = {};
  /// The paths that the drive mapping moved, once the run has mapped them:
  /// the notes name such a file as written and on the host.
  const MappedNames* mapped = nullptr;
};

/// A command-line file name that does not fit a 64-character path buffer.
struct NameTooLong : Error {
  explicit NameTooLong(std::string name)
      : Error("name too long"), name(std::move(name)) {}
  std::string name;
};

inline constexpr const char* kVersionLine = "OSKELD BBS SYSTEM  Version 0.70beta5";
inline constexpr const char* kSystemNotice =
    "Free software for packet-radio BBS operators; no warranty.";

/// What a program answers to --help or --version as its first argument,
/// before it reads anything: its usage text and where its manual is, or
/// "program (version line)", on standard output. False, and nothing
/// written, when the first argument is neither.
bool print_help_or_version(const Console& con, int argc, const char* const* argv,
                           const char* program, const char* usage);

/// The four banner lines: version, system notice, title, program notice.
void print_banner(const Console& con, const char* title, const char* notice);

/// Refuses a command-line file name that does not fit a 64-character path
/// buffer: throws NameTooLong.
void check_name_length(const std::string& name);

struct Config;
struct SessionEvents;
/// The lines on standard error of the start of a run that changes the
/// store: "<program>: store not locked: <reason>", and for a data file that
/// an open created "<program>: <path> did not exist: <created>", the path
/// both ways where the drive mapping moved it, and where the in-use check
/// could take no lease the line that says whose processes it sees. What the mapping moved
/// is kept in `mapped` (for the notes of the Invocation that points to it).
SessionEvents session_lines(const Console& con, const char* program, const char* created,
                            MappedNames& mapped);

/// Loads CFG.BBS into cfg from the file named on the command line, or from
/// the default name when `name` is null; an over-long name is refused first.
void load_config(Config& cfg, const char* name);

/// A line of the program's own about a file: "<program>: <path>: <reason>".
std::string file_note(const char* program, const std::string& path,
                      const std::string& reason);

/// The same with io_reason(errnum) as the reason.
std::string file_note(const char* program, const std::string& path, int errnum);

/// When the run looked for CFG.BBS under its default name, which is not in
/// the current folder while a name that differs only in letter case is:
/// "; CFG.BBS is in this folder: run mbsweep K CFG.BBS", for the end of the
/// note after the report. Empty otherwise.
std::string other_case_cfg(const Invocation& run);

/// The Exit for the failure being handled when it is one that every program
/// shares: IoError (the report, 16), CfgOverLength (16), NameTooLong (1),
/// UnmappedPath (16), each with a note that names the file and why (for
/// CFG.BBS's values and the files of the store, the note ends with the
/// mbcheck command that tells more); StoreInUse, StoreRefusal and
/// OwnerRefusal (1), the first two with a note that names the files of the
/// values at issue as written and on the host where the drive mapping moved
/// them. Called only inside a catch handler; any other failure goes on up.
Exit shared_exit(const Invocation& run);

/// Ends the run: what standard output holds goes out first, then the text
/// to its stream, then the note, on a line of its own. Returns the exit
/// code.
int end_run(const Console& con, const Exit& exit);

/// The Exit for the failure being handled whatever it is: shared_exit()'s
/// for the failures every program shares; for any other (out of memory, a
/// fault of the program) exit code 16 and "<program>: out of memory" or
/// "<program>: <what()>" on standard error. Called only inside a catch
/// handler.
Exit failure_exit(const Invocation& run);

/// Runs a program's body and ends the run with the Exit of what stops it
/// early: `own(e)` for the program's own error type, failure_exit() for
/// everything else. Every program's entry function goes through here, so
/// that every exception ends in one place.
template <class ProgramError, class Body, class Own>
int run_program(const Console& con, const Invocation& run, Body&& body, Own&& own) {
  try {
    return body();
  } catch (const ProgramError& e) {
    return end_run(con, own(e));
  } catch (...) {
    return end_run(con, run.holds_terminal ? shared_exit(run) : failure_exit(run));
  }
}

/// The same for a program with no error type of its own.
template <class Body>
int run_program(const Console& con, const Invocation& run, Body&& body) {
  try {
    return body();
  } catch (...) {
    return end_run(con, run.holds_terminal ? shared_exit(run) : failure_exit(run));
  }
}

/// What a TNC program's main runs: building the real terminal and driver,
/// and the program. What stops that building (a terminal that cannot be set
/// up) ends the run with exit code 1 and "<program>: <what()>", once the
/// objects built so far are gone (the terminal is put back first).
template <class Body>
int run_main(const char* program, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

/// The exit code of a run whose files are done, once standard output is
/// flushed: a run that lost output bytes (a closed pipe, a full disk) says
/// so on standard error, and an exit code of 0 becomes 1.
int check_console(const Console& con, const char* program, int code);

}  // namespace bbs
