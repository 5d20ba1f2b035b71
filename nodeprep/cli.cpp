// Command line and commands file of the TNC initializer.
#include "cli.h"

#include <cstring>
#include <string>

#include "config.h"
#include "initializer.h"
#include "textstream.h"

namespace bbs {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "nodeprep (cmd) [(cfg)]\n"
    "        cmd   initialize TNC commands file\n"
    "        cfg   TARVEN configuration file\n";

// A wait for the TNC that passed its limit: apart from the codes of the
// failures that end a run everywhere else.
constexpr int kTimedOut = 2;
constexpr const char* kWaitHint = "NODEPREP_WAIT sets the wait without a terminal";

std::string counted(long long n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// "port 0 (/dev/ttyUSB0)", with the reason where the port is not present.
std::string port_text(const PrepError& e) {
  std::string s = "port " + std::to_string(e.port);
  if (e.absence.device.empty()) return s;
  s += " (" + e.absence.device;
  if (!e.absence.reason.empty()) s += ": " + e.absence.reason;
  return s + ")";
}

// The initializer's own failures: each ends the run with exit code 1, but
// a wait that passed its limit.
Exit exit_for(const PrepError& e) {
  switch (e.why) {
    case PrepError::Why::kOpenCommands:
      return {1, "\aCan't open TNC commands file\n", false,
              file_note("nodeprep", e.path, e.errnum)};
    case PrepError::Why::kReadCommands:
      return {1, "\aCan't read TNC commands file\n", false,
              file_note("nodeprep", e.path, e.errnum)};
    case PrepError::Why::kDriverMissing:
      return {1, "\aMBBIOS not found\n" + absence_line("nodeprep", e.absence)};
    case PrepError::Why::kNoPrompt:
      return {kTimedOut, "", false,
              "nodeprep: " + port_text(e) + ": no cmd: prompt within " +
                  counted(e.seconds, "second") + ", " +
                  counted(static_cast<long long>(e.received), "byte") + " received; " +
                  kWaitHint};
    case PrepError::Why::kNotReady:
      return {kTimedOut, "", false,
              "nodeprep: " + port_text(e) + ": not ready to send within " +
                  counted(e.seconds, "second") + "; " + kWaitHint};
    case PrepError::Why::kAborted: break;
  }
  return {1, "\aabort\n\n[" + e.shown + "]\n"};
}

// The limit of the waits for this run: none where ESC can be pressed.
WaitLimit wait_limit(const Console& con, const PrepEnv& env) {
  if (env.terminal) return {std::chrono::seconds(0), env.now};
  bool refused = false;
  const std::chrono::seconds limit = parse_wait(env.wait, refused);
  if (refused)
    std::fprintf(con.err,
                 "nodeprep: NODEPREP_WAIT=%s is not a whole number of seconds from 1 to "
                 "%lld; waiting %lld seconds\n",
                 env.wait, kMaxWaitSeconds, static_cast<long long>(limit.count()));
  return {limit, env.now};
}

// The run; what stops it early ends in nodeprep_main.
int prepare(int argc, const char* const* argv, const Console& con, SerialDriver& drv,
            Keyboard& kbd, const PrepEnv& env) {
  print_banner(con, "TNC initializer",
               "Sends a TNC commands file to the TNC and shows its answers.");
  if (argc != 2 && argc != 3) {
    std::fputs(kUsage, con.out);
    return 1;
  }
  std::fputs("Reading file.\n", con.out);
  check_name_length(argv[1]);
  Config cfg;
  load_config(cfg, argc == 3 ? argv[2] : nullptr);
  cfg.msg_path = argv[1];

  DosTextStream in;
  // Only a regular file holds commands: a folder, a FIFO (which would
  // wait for a writer) or a device is refused before it is read.
  if (!in.open(cfg.msg_path, /*regular_only=*/true))
    throw PrepError{PrepError::Why::kOpenCommands, {}, {}, cfg.msg_path, in.error()};
  Initializer init(con, drv, kbd, wait_limit(con, env));
  std::string line;
  for (;;) {
    DosTextStream::Result r = in.gets(line, 199);
    if (r == DosTextStream::kEnd) break;
    if (r == DosTextStream::kError)
      throw PrepError{PrepError::Why::kReadCommands, {}, {}, cfg.msg_path, in.error()};
    // The line is a C string to the TNC: a NUL byte ends it.
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    if (line.empty()) continue;
    std::fputs(line.c_str(), con.out);
    if (line.back() == '\n') line.pop_back();
    line.push_back('\r');
    init.handle(line);
  }
  in.close();
  return 0;
}

}  // namespace

int nodeprep_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd, const PrepEnv& env) {
  if (print_help_or_version(con, argc, argv, "nodeprep", kUsage)) return 0;
  const Invocation run{.program = "nodeprep",
                       .cfg_name = argc == 3 ? argv[2] : kDefaultCfgName,
                       .holds_terminal = true,
                       .cfg_named = argc == 3,
                       .args = {argv + 1, argv + argc}};
  return run_program<PrepError>(
      con, run, [&] { return prepare(argc, argv, con, drv, kbd, env); }, exit_for);
}

}  // namespace bbs
