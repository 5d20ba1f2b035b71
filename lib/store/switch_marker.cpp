// The text form of a switch marker, and the record digest it carries.
#include "switch_marker.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bytes.h"

namespace bbs {

const char* role_name(SwitchRole role) {
  switch (role) {
    case SwitchRole::kMb: return "mb";
    case SwitchRole::kWp: return "wp";
    case SwitchRole::kDir2: return "dir2";
    case SwitchRole::kDir: return "dir";
  }
  return "?";
}

FileKind role_kind(SwitchRole role) {
  switch (role) {
    case SwitchRole::kMb: return FileKind::kMb;
    case SwitchRole::kWp: return FileKind::kWp;
    case SwitchRole::kDir2:
    case SwitchRole::kDir: return FileKind::kDir;
  }
  return FileKind::kTemp;
}

std::optional<FolderId> folder_id(const std::string& folder) {
  struct statfs fs;
  struct stat st;
  if (::statfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return std::nullopt;
  uint32_t halves[2];
  static_assert(sizeof halves == sizeof fs.f_fsid);
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  FolderId id;
  id.fsid = uint64_t{halves[0]} << 32 | halves[1];
  // A file system without an id of its own: its device number stands in.
  if (id.fsid == 0) id.fsid = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  return id;
}

FileStamp marker_stamp(const std::string& path, FileKind kind) {
  FileStamp s = file_stamp(path, kind);
  s.dev = 0;
  return s;
}

namespace {

constexpr const char* kFirstLine = "mbsweep switch 2";
constexpr const char* kEarlierFirstLine = "mbsweep switch 1\n";

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::string stamp_text(const FileStamp& id) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRId64 " %" PRId64, id.ino, id.size,
                id.mtime_ns);
  return buf;
}

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

std::string name_text(const MarkerName& n) {
  return std::to_string(n.folder) + " " + escape(n.name);
}

// The whitespace-separated numbers of a value; false when any is not one.
template <typename... T>
bool numbers(const std::string& text, int base, T&... out) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool ok = true;
  auto one = [&](auto& v) {
    if (!ok) return;
    if (p < end && *p == ' ') ++p;
    auto [q, ec] = std::from_chars(p, end, v, base);
    ok = ec == std::errc() && q != p;
    p = q;
  };
  (one(out), ...);
  return ok && p == end;
}

// Printable ASCII without blanks: what a run may show of a marker's words.
bool printable(const std::string& text) {
  for (const char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool parse_stamp(const std::string& text, FileStamp& id) {
  id.exists = true;
  return numbers(text, 10, id.ino, id.size, id.mtime_ns);
}

// "FOLDER NAME": a folder of the list and a plain name in it.
std::optional<MarkerName> parse_name(const std::string& text, size_t folders) {
  const size_t sp = text.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  MarkerName n;
  std::optional<std::string> name = unescape(text.substr(sp + 1));
  if (!numbers(text.substr(0, sp), 10, n.folder) || n.folder >= folders || !name ||
      name->empty() || *name == "." || *name == ".." ||
      name->find('/') != std::string::npos || name->find('\0') != std::string::npos)
    return std::nullopt;
  n.name = *name;
  return n;
}

// "a b": a value, then the last number of the line in hexadecimal.
bool split_last(const std::string& text, std::string& first, uint64_t& last) {
  const size_t sp = text.rfind(' ');
  if (sp == std::string::npos) return false;
  first = text.substr(0, sp);
  return numbers(text.substr(sp + 1), 16, last);
}

std::optional<SwitchRole> parse_role(const std::string& s) {
  for (SwitchRole r :
       {SwitchRole::kMb, SwitchRole::kWp, SwitchRole::kDir2, SwitchRole::kDir})
    if (s == role_name(r)) return r;
  return std::nullopt;
}

}  // namespace

std::string format_marker(const SwitchMarker& m) {
  std::string t = std::string(kFirstLine) + "\n";
  t += std::string("compaction ") +
       (m.compaction == Compaction::kMessageBase ? "mb" : "dir") + "\n";
  for (const FolderId& f : m.folders)
    t += "folder " + hex(f.fsid) + " " + std::to_string(f.ino) + "\n";
  t += "temp " + name_text(m.temp) + "\n";
  t += "texts " + name_text(m.texts_at) + "\n";
  if (!m.origin.program.empty())
    t += "by " + m.origin.program + " " + std::to_string(m.origin.pid) + "\n";
  if (!m.origin.at.empty()) t += "at " + m.origin.at + "\n";
  for (const SwitchEntry& e : m.entries) {
    t += std::string("replace ") + role_name(e.role) + "\n";
    t += "work " + name_text(e.work_at) + "\n";
    t += "target " + name_text(e.target_at) + "\n";
    t += "old " + stamp_text(e.old_target) + "\n";
    t += "new " + stamp_text(e.new_file) + " " + hex(e.new_digest) + "\n";
    if (e.role == SwitchRole::kDir)
      t += "records " + std::to_string(e.records) + " " + hex(e.digest) + "\n";
  }
  t += "end\n";
  return t;
}

bool earlier_marker_format(const std::string& text) {
  return text.starts_with(kEarlierFirstLine);
}

std::optional<SwitchMarker> parse_marker(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;  // key, value
  size_t at = 0;
  while (at < text.size()) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return std::nullopt;  // cut short
    const std::string line = text.substr(at, lf - at);
    at = lf + 1;
    const size_t sp = line.find(' ');
    lines.emplace_back(line.substr(0, sp),
                       sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  size_t i = 0;
  auto next = [&](const char* key) -> std::optional<std::string> {
    if (i >= lines.size() || lines[i].first != key) return std::nullopt;
    return lines[i++].second;
  };
  if (lines.empty() || lines[0].first + " " + lines[0].second != kFirstLine)
    return std::nullopt;
  ++i;
  SwitchMarker m;
  auto compaction = next("compaction");
  if (!compaction || (*compaction != "mb" && *compaction != "dir")) return std::nullopt;
  m.compaction = *compaction == "mb" ? Compaction::kMessageBase : Compaction::kDirectory;
  while (i < lines.size() && lines[i].first == "folder") {
    FolderId f;
    const std::string& v = lines[i++].second;
    const size_t sp = v.find(' ');
    if (sp == std::string::npos || !numbers(v.substr(0, sp), 16, f.fsid) ||
        !numbers(v.substr(sp + 1), 10, f.ino))
      return std::nullopt;
    m.folders.push_back(f);
  }
  // A handful of folders at most: values 2 to 5 and 12.
  if (m.folders.empty() || m.folders.size() > 5) return std::nullopt;
  auto name = [&](const char* key) -> std::optional<MarkerName> {
    auto v = next(key);
    return v ? parse_name(*v, m.folders.size()) : std::nullopt;
  };
  auto temp = name("temp");
  auto texts = name("texts");
  if (!temp || !texts) return std::nullopt;
  m.temp = *temp;
  m.texts_at = *texts;
  // Who committed it, and when: lines that older markers lack.
  if (auto by = next("by")) {
    const size_t sp = by->find(' ');
    if (sp == 0 || sp == std::string::npos || !printable(by->substr(0, sp)) ||
        !numbers(by->substr(sp + 1), 10, m.origin.pid) || m.origin.pid <= 0)
      return std::nullopt;
    m.origin.program = by->substr(0, sp);
  }
  if (auto when = next("at")) {
    if (when->empty() || !printable(*when)) return std::nullopt;
    m.origin.at = *when;
  }
  while (i < lines.size() && lines[i].first == "replace") {
    SwitchEntry e;
    auto role = parse_role(lines[i++].second);
    auto work = name("work");
    auto target = name("target");
    auto old_id = next("old");
    auto new_id = next("new");
    if (!role || !work || !target || !old_id || !new_id) return std::nullopt;
    e.role = *role;
    e.work_at = *work;
    e.target_at = *target;
    std::string new_stamp;
    if (!parse_stamp(*old_id, e.old_target) ||
        !split_last(*new_id, new_stamp, e.new_digest) ||
        !parse_stamp(new_stamp, e.new_file))
      return std::nullopt;
    if (e.role == SwitchRole::kDir) {
      auto records = next("records");
      std::string count;
      if (!records || !split_last(*records, count, e.digest) ||
          !numbers(count, 10, e.records))
        return std::nullopt;
    }
    // Each file once: a role, a work file or a target named twice is no
    // switch that mbsweep writes.
    for (const SwitchEntry& o : m.entries)
      if (o.role == e.role || o.work_at == e.work_at || o.target_at == e.target_at)
        return std::nullopt;
    m.entries.push_back(e);
  }
  if (m.entries.empty() || m.entries.size() > 4 || !next("end") || i != lines.size())
    return std::nullopt;
  return m;
}

namespace {

// Each step is one-to-one in the state and in the word, so one changed
// word always changes the result; the rotation carries every bit of a
// difference into the low bits that the multiplication spreads upwards.
inline uint64_t digest_step(uint64_t h, uint64_t word) {
  return ((h << 23 | h >> 41) ^ word) * 0x9E3779B97F4A7C15ULL;
}

}  // namespace

void RecordDigest::add(const uint8_t* p, size_t n) {
  bytes_ += n;
  // Words are taken little-endian, so a digest reads the same on every host.
  auto block = [this](const uint8_t* b) {
    for (int lane = 0; lane < kLanes; ++lane)
      h_[lane] = digest_step(h_[lane], uint64_t{get_le32(b + 8 * lane)} |
                                           uint64_t{get_le32(b + 8 * lane + 4)} << 32);
  };
  if (fill_ > 0) {
    const size_t take = std::min(n, kBlock - fill_);
    std::memcpy(tail_ + fill_, p, take);
    fill_ += take;
    p += take;
    n -= take;
    if (fill_ < kBlock) return;
    block(tail_);
    fill_ = 0;
  }
  for (; n >= kBlock; p += kBlock, n -= kBlock) block(p);
  std::memcpy(tail_, p, n);
  fill_ = n;
}

uint64_t RecordDigest::value() const {
  uint64_t h = h_[0];
  for (int lane = 1; lane < kLanes; ++lane) h = digest_step(h, h_[lane]);
  // The bytes after the last whole block, a word at a time, the last one
  // filled with zeros; the count tells a zero byte from no byte.
  for (size_t at = 0; at < fill_; at += 8) {
    uint64_t word = 0;
    for (size_t k = 0; k < 8 && at + k < fill_; ++k)
      word |= uint64_t{tail_[at + k]} << (8 * k);
    h = digest_step(h, word);
  }
  h = digest_step(h, bytes_);
  return h ^ (h >> 29);
}

}  // namespace bbs
