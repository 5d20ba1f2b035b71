// Command line and commands file of the TNC initializer.
#include "cli.h"

#include <cstring>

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

}  // namespace

int nodeprep_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd) {
  return run_main(con, [&]() -> int {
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
      throw ExitRequest{1, "\aCan't open TNC commands file\n"};
    Initializer init(con, drv, kbd);
    std::string line;
    for (;;) {
      DosTextStream::Result r = in.gets(line, 199);
      if (r == DosTextStream::kEnd) break;
      if (r == DosTextStream::kError)
        throw ExitRequest{1, "\aCan't read TNC commands file\n"};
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
  });
}

}  // namespace bbs
