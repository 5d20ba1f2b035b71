#include "program.h"

#include "config.h"
#include "dos_path.h"
#include "io_error.h"
#include "store_guard.h"

namespace bbs {

std::string help_or_version(int argc, const char* const* argv, const char* program,
                            const char* usage) {
  if (argc < 2) return "";
  const std::string arg = argv[1];
  if (arg == "--help")
    return std::string(usage) + "\nThe manual: man " + program + "\n";
  if (arg == "--version") return std::string(program) + " (" + kVersionLine + ")\n";
  return "";
}

void print_banner(const Console& con, const char* title, const char* notice) {
  std::fprintf(con.out, "%s\n%s\n", kVersionLine, kSystemNotice);
  std::fprintf(con.out, "%s\n%s\n", title, notice);
}

void check_name_length(const std::string& name) {
  if (name.size() > kPathMax) throw NameTooLong{};
}

void load_config(Config& cfg, const char* name) {
  if (name) {
    check_name_length(name);
    cfg.msg_path = name;
  }
  cfg_load(cfg);
}

Exit shared_exit() {
  try {
    throw;
  } catch (const IoError& e) {
    return {16, io_error_report(e)};
  } catch (const CfgOverLength&) {
    return {16, "\aover length record CFG.BBS file\n"};
  } catch (const NameTooLong&) {
    return {1, "\afile name too long\n"};
  } catch (const UnmappedPath& e) {
    return {16, io_error_report(e.error) + "\n" + e.why + "\n"};
  } catch (const StoreInUse& e) {
    return {1, store_in_use_report(e)};
  } catch (const StoreRefusal& e) {
    return {1, store_refusal_report(e)};
  }
}

int end_run(const Console& con, const Exit& exit) {
  std::fflush(con.out);
  std::FILE* f = exit.to_out ? con.out : con.err;
  std::fwrite(exit.text.data(), 1, exit.text.size(), f);
  std::fflush(f);
  return exit.code;
}

bool console_failed(const Console& con) {
  const bool flushed = std::fflush(con.out) == 0;
  return !flushed || std::ferror(con.out) != 0;
}

}  // namespace bbs
