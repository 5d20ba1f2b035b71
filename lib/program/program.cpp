/*
 * Carries out the start and the end of a run: it answers --help and --version, prints the banner,
 * loads the configuration, and turns a failure into an exit code, a report and a note. On failure,
 * failure_exit calls shared_exit, which rethrows the exception being handled to sort it by type;
 * the Exit that comes back goes to end_run, which does the writing. The notes read the mapped
 * names that the Invocation points to, which a callback from session_lines can fill during the
 * run.
 */
#include "program.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

#include "config.h"
#include "dos_path.h"
#include "fields.h"
#include "io_error.h"
#include "run_checks.h"
#include "store_lock.h"
#include "store_owner.h"
#include "store_session.h"
#include "store_users.h"

namespace bbs {

bool print_help_or_version(const Console& con, int argc, const char* const* argv,
                           const char* program, const char* usage) {
  // Only the first argument is looked at, so --help further along is left to the program's own
  // parsing.
  if (argc < 2) return false;
  const std::string arg = argv[1];
  std::string info;
  if (arg == "--help")
    info = std::string(usage) + "\nThe manual: man " + program + "\n";
  else if (arg == "--version")
    info = std::string(program) + " (" + kVersionLine + ")\n";
  else
    return false;
  std::fputs(info.c_str(), con.out);
  return true;
}

void print_banner(const Console& con, const char* title, const char* notice) {
  std::fprintf(con.out, "%s\n%s\n", kVersionLine, kSystemNotice);
  std::fprintf(con.out, "%s\n%s\n", title, notice);
}

void check_name_length(const std::string& name) {
  // A name of exactly kPathMax characters still passes.
  if (name.size() > kPathMax) throw NameTooLong{name};
}

void load_config(Config& cfg, const char* name) {
  // With a null name, cfg.msg_path keeps the value it came with, and cfg_load works from that.
  if (name) {
    check_name_length(name);
    cfg.msg_path = name;
  }
  cfg_load(cfg);
}

std::string file_note(const char* program, const std::string& path,
                      const std::string& reason) {
  return std::string(program) + ": " + (path.empty() ? "empty path" : path) + ": " +
         reason;
}

std::string file_note(const char* program, const std::string& path, int errnum) {
  return file_note(program, path, io_reason(errnum));
}

namespace {

// Where the operator reads more about a CFG.BBS and its store.
std::string mbcheck_hint(const Invocation& run) {
  // After "--" where mbcheck would take the name for an option.
  const std::string& name = run.cfg_name;
  return "run mbcheck " + std::string(name.starts_with("-") ? "-- " : "") +
         shell_word(name) + " for the details";
}

// The note after the report of a failed file operation: the path as opened
// and the system's reason. mbcheck can say more about a file of the store
// that cannot be opened or sought in (missing, not a file, too many
// records, a link beyond them).
std::string io_note(const IoError& e, const Invocation& run) {
  // An errnum of 0 means there is no system reason to show, so the report stands without a note.
  if (e.errnum == 0) return {};
  std::string note =
      file_note(run.program, run.mapped ? run.mapped->shown(e.path) : e.path, e.errnum);
  const bool checked = e.kind == FileKind::kDir || e.kind == FileKind::kMb ||
                       e.kind == FileKind::kWp || e.kind == FileKind::kGm;
  if (checked && (e.op == IoOp::kOpen || e.op == IoOp::kSeek))
    note += "; " + mbcheck_hint(run);
  return note;
}

// The note after a refusal that names files by their CFG.BBS values: each
// of them that the drive mapping moved, as written and on the host
// ("mbsweep: dir file (CFG.BBS value 2): C:\BBS\DIR.BBS (/srv/bbs/bbs/DIR.BBS)").
std::string mapped_note(const Invocation& run, std::initializer_list<unsigned> values) {
  std::string note;
  // Holds the value number seen just before, so a pair such as {2, 2} is named once. 0 stands for
  // no value and is skipped, as is a value for which the mapping has no text; if nothing is left,
  // the note is empty and end_run prints no line for it.
  unsigned last = 0;
  for (unsigned v : values) {
    const std::string both =
        run.mapped && v != 0 && v != last ? run.mapped->value(v) : "";
    last = v;
    if (both.empty()) continue;
    note += (note.empty() ? std::string(run.program) + ": " : std::string("; ")) +
            cfg_file_name(v) + " (CFG.BBS value " + std::to_string(v) + "): " + both;
  }
  return note;
}

std::string value_name(unsigned n) {
  return "value " + std::to_string(n) + " (" + cfg_field(n) + ")";
}

}  // namespace

std::string other_case_cfg(const Invocation& run) {
  if (run.cfg_named) return "";
  const HostPath m = match_letter_case(kDefaultCfgName);
  std::vector<std::string> names;
  // An ambiguous match brings several candidates, any other outcome the single path. The loop then
  // drops the default name itself, which is no other spelling, and whatever is not a regular file.
  for (const std::string& name :
       m.fault == HostPath::kAmbiguous ? m.matches : std::vector<std::string>{m.path}) {
    struct stat st;
    if (name != kDefaultCfgName && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(name);
  }
  if (names.empty()) return "";
  std::string command = run.program;
  // Repeats the arguments as given and puts the found name last: program mbsweep with argument K
  // and a file cfg.bbs gives "mbsweep K cfg.bbs". Each word goes through shell_word so that the
  // line can be typed as shown.
  for (const std::string& a : run.args) command += " " + shell_word(a);
  command += " " + shell_word(names.front());
  if (names.size() == 1)
    return "; " + names.front() + " is in this folder: run " + command;
  return "; " + spoken_list(names) + " are in this folder: name the one to use, as in " +
         command;
}

Exit shared_exit(const Invocation& run) {
  try {
    // Rethrows the exception being handled so that the handlers below can sort it by type. With
    // none being handled, this would end the process through std::terminate; a type that no
    // handler names leaves the function.
    throw;
  } catch (const CfgEnded& e) {
    // Values are counted from 1 and e.values is how many were complete: 0 reads "ends before value
    // 1", 3 reads "ends after value 3", followed by the total. This handler stands ahead of the
    // one for IoError, whose report it shares, so that the more exact note wins.
    const std::string where = e.values == 0
                                  ? "ends before " + value_name(1)
                                  : "ends after " + value_name(e.values) + " of " +
                                        std::to_string(kCfgValues.size());
    return {16, io_error_report(e), false,
            file_note(run.program, e.path, where + "; " + mbcheck_hint(run))};
  } catch (const IoError& e) {
    std::string note = io_note(e, run);
    // Only a CFG.BBS that does not exist gets the hint about another spelling; one that exists but
    // cannot be opened is not a matter of letter case.
    if (e.kind == FileKind::kCfg && e.op == IoOp::kOpen && e.errnum == ENOENT)
      note += other_case_cfg(run);
    return {16, io_error_report(e), false, note};
  } catch (const CfgOverLength& e) {
    // e.value counts from 1 while kCfgValues is indexed from 0, hence the e.value - 1 for the
    // limit. When e.cut is set, the length is given as a lower bound.
    return {16, "\aover length record CFG.BBS file\n", false,
            file_note(run.program, e.path,
                      value_name(e.value) + " is " + std::to_string(e.length) +
                          (e.cut ? " characters or more" : " characters") +
                          ", more than " + std::to_string(kCfgValues[e.value - 1].limit) +
                          "; " + mbcheck_hint(run))};
  } catch (const NameTooLong& e) {
    return {1, "\afile name too long\n", false,
            file_note(run.program, e.name,
                      std::to_string(e.name.size()) + " characters, more than " +
                          std::to_string(kPathMax))};
  } catch (const UnmappedPath& e) {
    return {16, io_error_report(e.error), false, e.why};
  } catch (const StoreInUse& e) {
    // Without a mapping the value number is 0, which mapped_note skips, so the note stays empty.
    return {1, store_in_use_report(e), false,
            mapped_note(run, {run.mapped ? run.mapped->value_of(e.user.path) : 0u})};
  } catch (const StoreNotLocked& e) {
    return {1, store_not_locked_report(e)};
  } catch (const StoreRefusal& e) {
    const unsigned other = e.why == StoreRefusal::Why::kEmptyDir ? 4 : e.other;
    return {1, store_refusal_report(e), false, mapped_note(run, {e.line, other})};
  } catch (const OwnerRefusal& e) {
    return {1, e.text};
  }
}

SessionEvents session_lines(const Console& con, const char* program, const char* created,
                            MappedNames& mapped) {
  SessionEvents events;
  // Copies the names into the caller's object, which the created callback below reads when it
  // shows a path. The callbacks hold references to con and mapped and the bare pointers program
  // and created, so all four must outlive the returned events.
  events.mapped = [&mapped](const MappedNames& moved) { mapped = moved; };
  events.unlocked = [&con, program](int errnum) {
    std::fprintf(con.err, "%s: store not locked: %s\n", program, std::strerror(errnum));
  };
  events.created = [&con, program, created, &mapped](const std::string& path) {
    // Sends out what standard output still buffers, so that this line appears after the output
    // that came before it when both streams go to one place.
    std::fflush(con.out);
    std::fprintf(con.err, "%s: %s did not exist: %s\n", program,
                 mapped.shown(path).c_str(), created);
  };
  events.unseen = [&con, program](const InUseCheck& check) {
    std::fflush(con.out);
    std::fputs(in_use_check_note(program, check).c_str(), con.err);
  };
  return events;
}

Exit failure_exit(const Invocation& run) {
  try {
    // What shared_exit does not know comes out of it as the same exception and is caught here.
    // std::bad_alloc has to come before std::exception, its base class, or its own text would
    // never be used.
    return shared_exit(run);
  } catch (const std::bad_alloc&) {
    return {16, std::string(run.program) + ": out of memory\n"};
  } catch (const std::exception& e) {
    return {16, std::string(run.program) + ": " + e.what() + "\n"};
  } catch (...) {
    return {16, std::string(run.program) + ": stopped by an unknown failure\n"};
  }
}

int end_run(const Console& con, const Exit& exit) {
  // Earlier output goes out before the report, which keeps the two in order on a shared terminal.
  std::fflush(con.out);
  std::FILE* f = exit.to_out ? con.out : con.err;
  std::fwrite(exit.text.data(), 1, exit.text.size(), f);
  std::fflush(f);
  // The note goes to standard error even when the text went to standard output. The extra line
  // feed is needed only when both share standard error and the text left its line open, as the I/O
  // report does.
  if (!exit.note.empty()) {
    // A report that ends inside its line ("Abort end. ") is ended first.
    if (f == con.err && !exit.text.empty() && exit.text.back() != '\n')
      std::fputc('\n', con.err);
    std::fwrite(exit.note.data(), 1, exit.note.size(), con.err);
    std::fputc('\n', con.err);
    std::fflush(con.err);
  }
  return exit.code;
}

int check_console(const Console& con, const char* program, int code) {
  // The flush comes first because buffered bytes may fail only now; the error flag is tested as
  // well since it keeps an earlier failed write that a later flush would not show.
  const bool flushed = std::fflush(con.out) == 0;
  if (flushed && std::ferror(con.out) == 0) return code;
  std::fprintf(con.err, "%s: standard output could not be written\n", program);
  // A code that already tells of a failure is kept: 0 becomes 1, while 16 stays 16.
  return code == 0 ? 1 : code;
}

}  // namespace bbs
