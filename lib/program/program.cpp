#include "program.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "config.h"
#include "dos_path.h"
#include "io_error.h"
#include "run_checks.h"
#include "store_lock.h"
#include "store_session.h"
#include "store_users.h"

namespace bbs {

std::string help_or_version(int argc, const char* const* argv, const char* program,
                            const char* usage) {
  if (argc < 2) return "";
  const std::string arg = argv[1];
  if (arg == "--help") return std::string(usage) + "\nThe manual: man " + program + "\n";
  if (arg == "--version") return std::string(program) + " (" + kVersionLine + ")\n";
  return "";
}

void print_banner(const Console& con, const char* title, const char* notice) {
  std::fprintf(con.out, "%s\n%s\n", kVersionLine, kSystemNotice);
  std::fprintf(con.out, "%s\n%s\n", title, notice);
}

void check_name_length(const std::string& name) {
  if (name.size() > kPathMax) throw NameTooLong{name};
}

void load_config(Config& cfg, const char* name) {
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
  // The name as a shell takes it back: quoted where it must be, and after
  // "--" where mbcheck would take it for an option.
  const std::string& name = run.cfg_name;
  const bool plain =
      !name.empty() &&
      name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+.,/:@%=") ==
          std::string::npos;
  std::string arg;
  if (plain) {
    arg = name;
  } else {
    arg = "'";
    for (char c : name) arg += c == '\'' ? std::string("'\\''") : std::string(1, c);
    arg += "'";
  }
  return "run mbcheck " + std::string(name.starts_with("-") ? "-- " : "") + arg +
         " for the details";
}

// The note after the report of a failed file operation: the path as opened
// and the system's reason. mbcheck can say more about a file of the store
// that cannot be opened or sought in (missing, not a file, too many
// records, a link beyond them).
std::string io_note(const IoError& e, const Invocation& run) {
  if (e.errnum == 0) return {};
  std::string note = file_note(run.program, e.path, e.errnum);
  const bool checked = e.kind == FileKind::kDir || e.kind == FileKind::kMb ||
                       e.kind == FileKind::kWp || e.kind == FileKind::kGm;
  if (checked && (e.op == IoOp::kOpen || e.op == IoOp::kSeek))
    note += "; " + mbcheck_hint(run);
  return note;
}

std::string value_name(unsigned n) {
  return "value " + std::to_string(n) + " (" + cfg_field(n) + ")";
}

}  // namespace

Exit shared_exit(const Invocation& run) {
  try {
    throw;
  } catch (const CfgEnded& e) {
    const std::string where = e.values == 0
                                  ? "ends before " + value_name(1)
                                  : "ends after " + value_name(e.values) + " of " +
                                        std::to_string(kCfgValues.size());
    return {16, io_error_report(e), false,
            file_note(run.program, e.path, where + "; " + mbcheck_hint(run))};
  } catch (const IoError& e) {
    return {16, io_error_report(e), false, io_note(e, run)};
  } catch (const CfgOverLength& e) {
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
    return {1, store_in_use_report(e)};
  } catch (const StoreNotLocked& e) {
    return {1, store_not_locked_report(e)};
  } catch (const StoreRefusal& e) {
    return {1, store_refusal_report(e)};
  }
}

SessionEvents session_lines(const Console& con, const char* program,
                            const char* created) {
  SessionEvents events;
  events.unlocked = [&con, program](int errnum) {
    std::fprintf(con.err, "%s: store not locked: %s\n", program, std::strerror(errnum));
  };
  events.created = [&con, program, created](const std::string& path) {
    std::fflush(con.out);
    std::fprintf(con.err, "%s: %s did not exist: %s\n", program, path.c_str(), created);
  };
  return events;
}

Exit failure_exit(const Invocation& run) {
  try {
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
  std::fflush(con.out);
  std::FILE* f = exit.to_out ? con.out : con.err;
  std::fwrite(exit.text.data(), 1, exit.text.size(), f);
  std::fflush(f);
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
  const bool flushed = std::fflush(con.out) == 0;
  if (flushed && std::ferror(con.out) == 0) return code;
  std::fprintf(con.err, "%s: standard output could not be written\n", program);
  return code == 0 ? 1 : code;
}

}  // namespace bbs
