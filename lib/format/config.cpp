// Loader of CFG.BBS.
#include "config.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "file_system.h"
#include "io_error.h"

namespace bbs {

uint8_t cfg_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned value = 0;  // wraps like the 16-bit original; only 8 bits are kept
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<uint8_t>(value);
}

bool cfg_number_has_digits(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i != std::string::npos && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

namespace {
bool in_set(const char* set, char c) { return c != '\0' && std::strchr(set, c); }
}  // namespace

void cfg_gets(DosTextStream& in, std::string& line, unsigned value) {
  for (;;) {
    const DosTextStream::Result got = in.gets(line);
    if (got == DosTextStream::kEnd) throw CfgEnded(in.name(), value - 1);
    if (got == DosTextStream::kError)
      throw IoError(IoOp::kRead, FileKind::kCfg, in.name(), in.error());
    // The value is a C string: a NUL byte ends it.
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    if (line.empty() || line[0] != ';') break;
  }
  const bool whole = !line.empty() && line.back() == '\n';
  if (whole) line.pop_back();
  if (line.size() > kCfgValues[value - 1].limit)
    throw CfgOverLength{in.name(), value, line.size(), !whole && line.size() == 199};
}

void cfg_parse(DosTextStream& in, Config& cfg) {
  std::array<std::string, kCfgValues.size()> v;
  for (unsigned n = 1; n <= v.size(); ++n) cfg_gets(in, v[n - 1], n);
  std::string* texts[] = {
      &cfg.msg_path,  &cfg.dir_path,    &cfg.dir2_path,   &cfg.mb_path,
      &cfg.wp_path,   &cfg.jnl_path,    &cfg.bid_path,    &cfg.help_path,
      &cfg.info_path, &cfg.fwd_path,    &cfg.gm_path,     &cfg.temp_path,
      &cfg.bbs_call,  &cfg.line14_text, &cfg.line15_text, &cfg.line16_text};
  for (size_t i = 0; i < std::size(texts); ++i) *texts[i] = v[i];
  for (size_t n = 1; n <= 12; ++n) cfg.as_written[n] = v[n - 1];
  uint8_t* numbers[] = {&cfg.hour_offset, &cfg.line18_number, &cfg.keep_months,
                        &cfg.line20_number, &cfg.line21_digit};
  for (size_t i = 0; i < std::size(numbers); ++i) *numbers[i] = cfg_number(v[16 + i]);
  cfg.keep_months_digits = cfg_number_has_digits(v[18]);

  const std::string& set22 = v[21];
  cfg.line22_letters = {};
  for (size_t i = 0; i < 4 && i < set22.size(); ++i)
    if (in_set("TSM", set22[i])) cfg.line22_letters[i] = static_cast<uint8_t>(set22[i]);

  const std::string& set23 = v[22];
  cfg.line23_letters = {};
  for (size_t i = 0; i < 4 && i < set23.size(); ++i)
    if (cfg.line22_letters[i] != 0 && in_set("ABS", set23[i]))
      cfg.line23_letters[i] = static_cast<uint8_t>(set23[i]);

  cfg.line24_text = v[23];
}

bool is_configured_name(const Config& cfg, const std::string& path) {
  // The same name, or another name of the same file (a link, another
  // spelling of its folder): the same device and inode where both exist.
  // Names are resolved only where neither exists, as that looks at every
  // folder on the way, and each configured name is looked at once.
  const std::string lexical = std::filesystem::path(path).lexically_normal().string();
  struct stat here;
  const bool exists = ::stat(path.c_str(), &here) == 0;
  std::string resolved;  // of `path`, once needed
  auto same = [&](const std::string& p) {
    if (std::filesystem::path(p).lexically_normal().string() == lexical) return true;
    struct stat there;
    const bool there_exists = ::stat(p.c_str(), &there) == 0;
    if (exists && there_exists)
      return here.st_dev == there.st_dev && here.st_ino == there.st_ino;
    if (exists || there_exists) return false;
    if (resolved.empty()) resolved = identify(path).resolved;
    return identify(p).resolved == resolved;
  };
  std::vector<const std::string*> named = {
      &cfg.msg_path, &cfg.dir_path,  &cfg.dir2_path,  &cfg.mb_path,   &cfg.wp_path,
      &cfg.jnl_path, &cfg.bid_path,  &cfg.help_path,  &cfg.info_path, &cfg.fwd_path,
      &cfg.gm_path,  &cfg.temp_path, &cfg.line24_text};
  for (const std::string& w : cfg.as_written) named.push_back(&w);
  for (size_t i = 0; i < named.size(); ++i) {
    const std::string& p = *named[i];
    const bool seen = std::any_of(named.begin(), named.begin() + static_cast<long>(i),
                                  [&](const std::string* q) { return *q == p; });
    if (!p.empty() && !seen && same(p)) return true;
  }
  return false;
}

std::string side_path(const Config& cfg, const std::string& base,
                      const std::string& suffix) {
  std::string name = base + suffix;
  while (is_configured_name(cfg, name)) name += suffix;
  return name;
}

std::string work_path(const Config& cfg, const std::string& suffix) {
  return side_path(cfg, cfg.temp_path, suffix);
}

void resolve_data_links(Config& cfg) {
  for (std::string* p : {&cfg.dir_path, &cfg.dir2_path, &cfg.mb_path, &cfg.wp_path})
    if (!p->empty()) *p = follow_links(*p);
}

void cfg_load(Config& cfg) {
  if (cfg.msg_path.empty()) cfg.msg_path = kDefaultCfgName;
  // A folder opens for reading here but is no file to read CFG.BBS from:
  // it is refused at the open, like a name that names no file.
  struct stat st;
  if (::stat(cfg.msg_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw IoError(IoOp::kOpen, FileKind::kCfg, cfg.msg_path, EISDIR);
  DosTextStream in;
  if (!in.open(cfg.msg_path))
    throw IoError(IoOp::kOpen, FileKind::kCfg, cfg.msg_path, in.error());
  cfg_parse(in, cfg);
  in.close();
}

}  // namespace bbs
