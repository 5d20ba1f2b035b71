// Options, loading CFG.BBS without touching anything else, and the exit
// code of the checker.
#include "cli.h"

#include <cstdio>
#include <string>

#include "check.h"
#include "config.h"
#include "io_error.h"
#include "report.h"
#include "store_session.h"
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
    "Exit status: 0 the store is sound, 1 problems were found or mbsweep or\n"
    "mblift is at work on the store, 2 usage error, 16 I/O error.\n"
    "\n"
    "The manual: man mbcheck\n";

struct Options {
  bool json = false;
  bool kill_preview = false;
  std::string cfg_name = "cfg.bbs";
};

/// A command line the checker does not take: exit code 2.
struct UsageError : Error {
  explicit UsageError(std::string text) : Error("usage error"), text(std::move(text)) {}
  std::string text;
};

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
      have_cfg = true;
    }
  }
  return true;
}

// Loads CFG.BBS as the programs do. The scan has just read the same file
// whole, so whatever stops the loader now is a failure to read it.
void load_scanned_config(Config& cfg) {
  try {
    cfg_load(cfg);
  } catch (const IoError&) {
    throw IoError(IoOp::kRead, FileKind::kCfg, cfg.msg_path);
  } catch (const CfgOverLength&) {
    throw IoError(IoOp::kRead, FileKind::kCfg, cfg.msg_path);
  }
}

// A file that is there but cannot be read (or opened, or closed, or sought
// in) ends the check with exit code 16.
const char* failed_verb(IoOp op) {
  switch (op) {
    case IoOp::kOpen: return "open";
    case IoOp::kClose: return "close";
    case IoOp::kSeek: return "seek in";
    default: return "read";
  }
}

int run(const Options& opt, const Console& con, const Clock& clock) {
  DosTextStream in;
  if (!in.open(opt.cfg_name)) throw IoError(IoOp::kOpen, FileKind::kCfg, opt.cfg_name);
  CfgScan scan = scan_config(in, opt.cfg_name);
  in.close();
  if (scan.read_error) throw IoError(IoOp::kRead, FileKind::kCfg, opt.cfg_name);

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
  const std::string text = opt.json ? render_json(rep) : render_text(rep);
  std::fwrite(text.data(), 1, text.size(), con.out);
  return rep.findings.empty() ? 0 : 1;
}

}  // namespace

int mbcheck_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock) {
  Options opt;
  // The checker's own exits: a usage error, and every file it cannot read
  // named from the path the error carries; the rest (another run at work
  // on the store) as every program ends them.
  struct CheckExit : Error {
    explicit CheckExit(Exit exit) : Error("check stopped"), exit(std::move(exit)) {}
    Exit exit;
  };
  Invocation invocation{"mbcheck", opt.cfg_name};
  const auto body = [&] {
    try {
      if (!parse(argc, argv, con, opt)) return 0;
      invocation.cfg_name = opt.cfg_name;
      return run(opt, con, clock);
    } catch (const UsageError& e) {
      throw CheckExit(
          {2, "mbcheck: " + e.text + "\nTry 'mbcheck --help' for more information.\n"});
    } catch (const IoError& e) {
      throw CheckExit({16, "mbcheck: cannot " + std::string(failed_verb(e.op)) + " " +
                               e.path + "\n"});
    }
  };
  return run_program<CheckExit>(con, invocation, body,
                                [](const CheckExit& e) { return e.exit; });
}

}  // namespace bbs::check
