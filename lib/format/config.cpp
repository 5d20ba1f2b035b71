// Loader of CFG.BBS.
#include "config.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "file_system.h"
#include "io_error.h"

namespace bbs {

// Reading stops at the first character that is not a digit, and text without digits gives 0. "300"
// gives 44 (300 - 256), "12x" gives 12 and "-5" gives 251.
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
  // The npos test matters for empty or blank text: it prevents an index past the end and keeps i
  // at npos, which fails the size test below.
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
    // Only a semicolon in the first column marks a comment; an empty line counts as a value and
    // takes up a position.
    if (line.empty() || line[0] != ';') break;
  }
  const bool whole = !line.empty() && line.back() == '\n';
  if (whole) line.pop_back();
  if (line.size() > kCfgValues[value - 1].limit)
    throw CfgOverLength{in.name(), value, line.size(), !whole && line.size() == 199};
}

void cfg_parse(DosTextStream& in, Config& cfg) {
  std::array<std::string, kCfgValues.size()> v;
  // All the values are read before cfg changes, so an exception from cfg_gets leaves it as it was.
  for (unsigned n = 1; n <= v.size(); ++n) cfg_gets(in, v[n - 1], n);
  for (unsigned n = 1; n <= v.size(); ++n) {
    const CfgValue& value = kCfgValues[n - 1];
    if (value.text) cfg.*value.text = v[n - 1];
    if (value.number) cfg.*value.number = cfg_number(v[n - 1]);
  }
  cfg.keep_months_digits = cfg_number_has_digits(v[18]);
  for (size_t n = 1; n <= 12; ++n) cfg.as_written[n] = v[n - 1];

  const std::string& set22 = v[21];
  cfg.line22_letters = {};
  // A letter keeps its position, and one outside the set leaves 0 there: "TXM" gives T, 0, M, 0.
  for (size_t i = 0; i < 4 && i < set22.size(); ++i)
    if (in_set("TSM", set22[i])) cfg.line22_letters[i] = static_cast<uint8_t>(set22[i]);

  const std::string& set23 = v[22];
  cfg.line23_letters = {};
  // A letter counts only where value 22 has a valid one at the same position: with "TXM" there,
  // "ABS" here gives A, 0, S, 0.
  for (size_t i = 0; i < 4 && i < set23.size(); ++i)
    if (cfg.line22_letters[i] != 0 && in_set("ABS", set23[i]))
      cfg.line23_letters[i] = static_cast<uint8_t>(set23[i]);
}

ConfiguredNames::ConfiguredNames(const Config& cfg) {
  // The same name, or another name of the same file (a link, another
  // spelling of its folder). Each configured name is looked at once.
  std::vector<const std::string*> named;
  for (unsigned n = 1; n <= kCfgValues.size(); ++n)
    if (names_file(n)) named.push_back(&cfg_path(cfg, n));
  // After resolve_data_links the fields can hold link targets, so the spellings from CFG.BBS are
  // added too; those that still equal a field are dropped below as duplicates.
  for (const std::string& w : cfg.as_written) named.push_back(&w);
  for (size_t i = 0; i < named.size(); ++i) {
    const std::string& p = *named[i];
    const bool seen = std::any_of(named.begin(), named.begin() + static_cast<long>(i),
                                  [&](const std::string* q) { return *q == p; });
    if (p.empty() || seen) continue;
    names_.push_back(
        {std::filesystem::path(p).lexically_normal().string(), FileIdentity(p)});
  }
}

bool ConfiguredNames::contains(const std::string& path) const {
  // Normalizing works on the text alone, so "a/./b" equals "a/b" whether or not the file exists;
  // the identity comparison is for names that differ as text.
  const std::string lexical = std::filesystem::path(path).lexically_normal().string();
  const FileIdentity here(path);
  return std::any_of(names_.begin(), names_.end(), [&](const Name& n) {
    return n.lexical == lexical || here.same_file(n.id);
  });
}

bool is_configured_name(const Config& cfg, const std::string& path) {
  return ConfiguredNames(cfg).contains(path);
}

std::string side_path(const ConfiguredNames& names, const std::string& base,
                      const std::string& suffix) {
  // With base TEMP and suffix .DIR, a configured TEMP.DIR leads to TEMP.DIR.DIR. The suffix must
  // not be empty, or a configured base would keep the loop going forever.
  std::string name = base + suffix;
  while (names.contains(name)) name += suffix;
  return name;
}

std::string side_path(const Config& cfg, const std::string& base,
                      const std::string& suffix) {
  return side_path(ConfiguredNames(cfg), base, suffix);
}

std::string work_path(const Config& cfg, const std::string& suffix) {
  return side_path(cfg, cfg.temp_path, suffix);
}

// Call this after cfg_parse, which overwrites these paths. The as_written array is left alone, so
// messages can still show the name from the file.
void resolve_data_links(Config& cfg) {
  for (const CfgValue& value : kCfgValues)
    if (value.data && !(cfg.*value.text).empty())
      // A link that the run may not follow stays, and its open fails.
      if (may_follow_link(cfg.*value.text))
        cfg.*value.text = follow_links(cfg.*value.text);
}

std::vector<unsigned> opened_values() {
  std::vector<unsigned> lines;
  for (unsigned n = 1; n <= kCfgValues.size(); ++n)
    if (kCfgValues[n - 1].opened) lines.push_back(n);
  return lines;
}

// The strings are compared exactly, so path has to be spelled as cfg holds it now. When two data
// values share a path, the lower-numbered one supplies the spelling.
std::string as_written(const Config& cfg, const std::string& path) {
  for (unsigned n = 1; n <= 12; ++n)
    if (kCfgValues[n - 1].data && cfg_path(cfg, n) == path && !cfg.as_written[n].empty())
      return cfg.as_written[n];
  return path;
}

// msg_path is both input and output: cfg_parse replaces it with value 1, so a second call on the
// same cfg would open the message file as the configuration.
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
