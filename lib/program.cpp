/*
 * Prints the banner, loads the configuration and runs a program's body, turning typed failures
 * into a report and an exit code. The handlers in run_main only collect code, text and stream; the
 * writing is done once, after them.
 */
#include "program.h"

#include "config.h"
#include "io_error.h"
#include "store_guard.h"

namespace bbs {

void print_banner(const Console& con, const char* title, const char* notice) {
  std::fprintf(con.out, "%s\n%s\n", kVersionLine, kSystemNotice);
  std::fprintf(con.out, "%s\n%s\n", title, notice);
}

void check_name_length(const std::string& name) {
  if (name.size() > kPathMax) throw ExitRequest{1, "\afile name too long\n"};
}

void load_config(Config& cfg, const char* name) {
  if (name) {
    check_name_length(name);
    cfg.msg_path = name;
  }
  cfg_load(cfg);
  resolve_data_links(cfg);
}

int run_main(const Console& con, const std::function<int()>& body) {
  int code;
  std::string text;
  bool to_out = false;
  try {
    // A normal return leaves here at once, past the writing below; an exception of a type not
    // listed goes on to the caller.
    return body();
  } catch (const IoError& e) {
    code = 16;
    text = io_error_report(e);
  } catch (const CfgOverLength&) {
    code = 16;
    text = "\aover length record CFG.BBS file\n";
  } catch (const StoreInUse& e) {
    code = 1;
    text = store_in_use_report(e);
  } catch (const StoreRefusal& e) {
    code = 1;
    text = store_refusal_report(e);
  } catch (const ExitRequest& e) {
    code = e.code;
    text = e.text;
    to_out = e.to_out;
  }
  std::fflush(con.out);
  std::FILE* f = to_out ? con.out : con.err;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  return code;
}

bool console_failed(const Console& con) {
  const bool flushed = std::fflush(con.out) == 0;
  // The error flag stays set, so it also tells of an earlier write that failed although this flush
  // succeeds.
  return !flushed || std::ferror(con.out) != 0;
}

}  // namespace bbs
