/*
 * Gives the fuzz targets one temporary folder per process and the files in it. The first call that
 * needs a path creates the folder, and later paths build on the same name, so scratch_config() and
 * the text from write_scratch_cfg() agree on the data files. Failed setup or writing aborts the
 * process instead of returning an error.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace bbs::fuzz {

const std::string& scratch() {
  static const std::string path = [] {
    const char* base = std::getenv("BBS_FUZZ_TMP");
    struct stat st;
    if (!base) base = ::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    // Configuration paths may hold 64 characters. This suffix (15) and the longest name, such as
    // /help.dat (9), leave 40 for the base.
    std::string tmpl = std::string(base) + "/bbsfuzz.XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return tmpl;
  }();
  return path;
}

std::string scratch_file(const char* name) { return scratch() + "/" + name; }

void write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("open for writing", path.c_str(), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure too, or the loop would never end.
    if (n <= 0) fail("write", path.c_str(), 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An empty file gives "" instead, so the two cases stay distinct.
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

const Console& quiet_console() {
  static const Console con = [] {
    Console c;
    c.out = std::fopen("/dev/null", "w");
    c.err = c.out;
    if (!c.out) std::abort();
    return c;
  }();
  return con;
}

Config scratch_config() {
  Config cfg;
  cfg.msg_path = scratch_file("msg.dat");
  cfg.dir_path = scratch_file("dir.dat");
  cfg.dir2_path = scratch_file("dir2.dat");
  cfg.mb_path = scratch_file("mb.dat");
  cfg.wp_path = scratch_file("wp.dat");
  cfg.gm_path = scratch_file("gm.txt");
  cfg.temp_path = scratch_file("temp.tmp");
  cfg.bbs_call = "QA1ABC";
  cfg.keep_months = 3;
  return cfg;
}

std::string write_scratch_cfg(int hour_offset) {
  const Config c = scratch_config();
  std::string text;
  for (const std::string* line :
       {&c.msg_path, &c.dir_path, &c.dir2_path, &c.mb_path, &c.wp_path})
    text += *line + "\n";
  for (const char* unused : {"jnl.dat", "bid.dat", "help.dat", "info.dat", "fwd.dat"})
    text += scratch_file(unused) + "\n";
  text += c.gm_path + "\n" + c.temp_path + "\n" + c.bbs_call + "\n";
  text += "QA1ABC.#13.JPN.AS\nQA1ABC\nsysop\n" + std::to_string(hour_offset) + "\n";
  text += "0\n" + std::to_string(c.keep_months) + "\n0\n0\nTXSM\nABAB\nline24\n";
  const std::string path = scratch_file("cfg.bbs");
  write_file(path, text);
  return path;
}

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace bbs::fuzz
