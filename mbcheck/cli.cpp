// Options, loading CFG.BBS without touching anything else, and the exit
// code of the checker: the one place that turns what stops a check into
// its text and exit code.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "check.h"
#include "config.h"
#include "io_error.h"
#include "report.h"
#include "store_owner.h"
#include "store_session.h"
#include "store_users.h"
#include "textstream.h"

namespace bbs::check {
namespace {

constexpr const char* kHelp =
    "Usage: mbcheck [OPTIONS] [CFG]\n"
    "Check the message store named by the configuration file CFG (default\n"
    "cfg.bbs) without changing any file.\n"
    "\n"
    "  -j, --json          print the findings and the summary as JSON\n"
    "  -k, --kill-preview  list the messages that mbsweep mode K would mark now\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Exit status: 0 the store is sound (K marks waiting for a pass are notes),\n"
    "1 problems were found, 2 usage error or a CFG that cannot be read, 3 the\n"
    "store is in use by mbsweep or mblift.\n"
    "\n"
    "The manual: man mbcheck\n";

struct Options {
  bool json = false;
  bool kill_preview = false;
  std::string cfg_name = "cfg.bbs";
  bool cfg_named = false;
};

/// A command line the checker does not take: exit code 2.
struct UsageError : Error {
  explicit UsageError(std::string text) : Error("usage error"), text(std::move(text)) {}
  std::string text;
};

/// A CFG.BBS that cannot be read: exit code 2, nothing checked.
struct CfgUnreadable : Error {
  explicit CfgUnreadable(IoError error)
      : Error("cfg unreadable"), error(std::move(error)) {}
  IoError error;
};

// Whether the command line asks for JSON, read before the options are
// taken, so that a usage error is told in JSON too.
bool asks_for_json(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--json") return true;
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
        arg.find('j') != std::string::npos)
      return true;
  }
  return false;
}

// Returns false when the run is over (help or version shown).
bool parse(int argc, const char* const* argv, const Console& con, Options& opt) {
  bool have_cfg = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      if (arg == "--json") {
        opt.json = true;
      } else if (arg == "--kill-preview") {
        opt.kill_preview = true;
      } else if (arg == "--help") {
        std::fputs(kHelp, con.out);
        return false;
      } else if (arg == "--version") {
        std::fprintf(con.out, "mbcheck (%s)\n", kVersionLine);
        return false;
      } else {
        throw UsageError{"unrecognized option '" + arg + "'"};
      }
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      for (size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'j': opt.json = true; break;
          case 'k': opt.kill_preview = true; break;
          case 'h': std::fputs(kHelp, con.out); return false;
          case 'V': std::fprintf(con.out, "mbcheck (%s)\n", kVersionLine); return false;
          default: throw UsageError{std::string("invalid option -- '") + arg[k] + "'"};
        }
      }
    } else {
      if (have_cfg) throw UsageError{"too many arguments"};
      opt.cfg_name = arg;
      opt.cfg_named = have_cfg = true;
    }
  }
  return true;
}

// Loads CFG.BBS as the programs do. The scan has just read the same file
// whole, so whatever stops the loader now is a failure to read it.
void load_scanned_config(Config& cfg) {
  try {
    cfg_load(cfg);
  } catch (const IoError& e) {
    throw CfgUnreadable{IoError(IoOp::kRead, FileKind::kCfg, cfg.msg_path, e.errnum)};
  } catch (const CfgOverLength&) {
    throw CfgUnreadable{IoError(IoOp::kRead, FileKind::kCfg, cfg.msg_path)};
  }
}

// What the check could not do to a file: "cannot open cfg.bbs: No such
// file or directory".
std::string failed(const IoError& e) {
  const char* verb = "read";
  switch (e.op) {
    case IoOp::kOpen: verb = "open"; break;
    case IoOp::kClose: verb = "close"; break;
    case IoOp::kSeek: verb = "seek in"; break;
    default: break;
  }
  return "cannot " + std::string(verb) + " " + e.path +
         (e.errnum != 0 ? ": " + io_reason(e.errnum) : "");
}

int run(const Options& opt, const Console& con, const Clock& clock) {
  DosTextStream in;
  if (!in.open(opt.cfg_name))
    throw CfgUnreadable{IoError(IoOp::kOpen, FileKind::kCfg, opt.cfg_name, in.error())};
  CfgScan scan = scan_config(in, opt.cfg_name);
  in.close();
  if (scan.read_error)
    throw CfgUnreadable{IoError(IoOp::kRead, FileKind::kCfg, opt.cfg_name, scan.error)};

  Report rep;
  rep.cfg_name = opt.cfg_name;
  if (!scan.fatal.empty()) {
    rep.findings = std::move(scan.fatal);
  } else {
    Config cfg;
    cfg.msg_path = opt.cfg_name;
    load_scanned_config(cfg);
    // A shared lock: checks may run side by side, but never beside a run
    // that changes the store. A switch that waits is reported.
    Config store_cfg = cfg;
    const StoreSession session(store_cfg, clock,
                               SessionPlan{.program = "mbcheck",
                                           .lock = StoreLock::Mode::kShared,
                                           .on_switch = OnSwitch::kReport},
                               SessionEvents{});
    rep = check_store(cfg, opt.cfg_name, scan.lines, clock,
                      CheckOptions{opt.kill_preview, DriveMap::from_environment()});
  }
  // A hint about shifted values explains the findings after it.
  rep.findings.insert(rep.findings.begin(), scan.hints.begin(), scan.hints.end());
  const std::string text = opt.json ? render_json(rep) : render_text(rep);
  std::fwrite(text.data(), 1, text.size(), con.out);
  return rep.problems() == 0 ? 0 : 1;
}

}  // namespace

int mbcheck_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock) {
  Options opt;
  opt.json = asks_for_json(argc, argv);
  // The checker's own exits: a check that cannot be made says why on
  // standard error and, asked for JSON, as a JSON error object on standard
  // output; the rest (out of memory) as every program ends them.
  struct CheckExit : Error {
    explicit CheckExit(Exit exit) : Error("check stopped"), exit(std::move(exit)) {}
    Exit exit;
  };
  const auto stop = [&](int code, const char* json_code, const std::string& message,
                        std::string err) {
    if (!opt.json) return CheckExit({code, std::move(err)});
    // The JSON goes out first, then the line on standard error.
    if (err.ends_with("\n")) err.pop_back();
    return CheckExit(
        {code, render_json_error(opt.cfg_name, json_code, message, code), true, err});
  };
  Invocation invocation{.program = "mbcheck", .cfg_name = opt.cfg_name};
  const auto body = [&] {
    try {
      if (!parse(argc, argv, con, opt)) return 0;
      invocation.cfg_name = opt.cfg_name;
      return run(opt, con, clock);
    } catch (const UsageError& e) {
      throw stop(2, "usage", e.text,
                 "mbcheck: " + e.text + "\nTry 'mbcheck --help' for more information.\n");
    } catch (const CfgUnreadable& e) {
      std::string message = failed(e.error);
      if (e.error.op == IoOp::kOpen && e.error.errnum == ENOENT)
        message += other_case_cfg({.program = "mbcheck",
                                   .cfg_name = opt.cfg_name,
                                   .cfg_named = opt.cfg_named,
                                   .args = {argv + 1, argv + argc}});
      throw stop(2, "cfg-unreadable", message, "mbcheck: " + message + "\n");
    } catch (const StoreInUse& e) {
      // Another run at work on the store: its lock says so.
      const std::string report = store_in_use_report(e);
      std::string message = report;
      if (message.starts_with("\a")) message.erase(0, 1);
      if (message.ends_with("\n")) message.pop_back();
      throw stop(3, "store-in-use", message, report);
    } catch (const OwnerRefusal& e) {
      // Run as root, a file the store's owner could not read is not shown.
      std::string message = e.text;
      if (message.starts_with("\a")) message.erase(0, 1);
      if (message.ends_with("\n")) message.pop_back();
      throw stop(1, "owner-refused", message, e.text);
    } catch (const IoError& e) {
      throw stop(1, "unreadable", failed(e), "mbcheck: " + failed(e) + "\n");
    }
  };
  return run_program<CheckExit>(con, invocation, body,
                                [](const CheckExit& e) { return e.exit; });
}

}  // namespace bbs::check
