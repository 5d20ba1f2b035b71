// The text form of a switch marker, and the record digest it carries.
#include "switch_marker.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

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

std::string SwitchMarker::resolve(const std::string& path) const {
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder == "/" ? "/" + path : folder + "/" + path;
}

namespace {

constexpr const char* kFirstLine = "mbsweep switch 1";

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
  std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64, id.dev,
                id.ino, id.size, id.mtime_ns);
  return buf;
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

bool parse_stamp(const std::string& text, FileStamp& id) {
  id.exists = true;
  return numbers(text, 10, id.dev, id.ino, id.size, id.mtime_ns);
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
  t += "folder " + escape(m.folder) + "\n";
  t += "texts " + escape(m.texts) + "\n";
  for (const SwitchEntry& e : m.entries) {
    t += std::string("replace ") + role_name(e.role) + "\n";
    t += "work " + escape(e.work) + "\n";
    t += "target " + escape(e.target) + "\n";
    t += "old " + stamp_text(e.old_target) + "\n";
    t += "new " + stamp_text(e.new_file) + "\n";
    if (e.role == SwitchRole::kDir) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "records %u %016" PRIx64 "\n", e.records, e.digest);
      t += buf;
    }
  }
  t += "end\n";
  return t;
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
  auto path = [&](const char* key) -> std::optional<std::string> {
    auto v = next(key);
    return v ? unescape(*v) : std::nullopt;
  };
  if (lines.empty() || lines[0].first + " " + lines[0].second != kFirstLine)
    return std::nullopt;
  ++i;
  SwitchMarker m;
  auto compaction = next("compaction");
  if (!compaction || (*compaction != "mb" && *compaction != "dir")) return std::nullopt;
  m.compaction = *compaction == "mb" ? Compaction::kMessageBase : Compaction::kDirectory;
  auto folder = path("folder");
  auto texts = path("texts");
  if (!folder || !texts) return std::nullopt;
  m.folder = *folder;
  m.texts = *texts;
  while (i < lines.size() && lines[i].first == "replace") {
    SwitchEntry e;
    auto role = parse_role(lines[i++].second);
    auto work = path("work");
    auto target = path("target");
    auto old_id = next("old");
    auto new_id = next("new");
    if (!role || !work || !target || !old_id || !new_id) return std::nullopt;
    e.role = *role;
    e.work = *work;
    e.target = *target;
    if (!parse_stamp(*old_id, e.old_target) || !parse_stamp(*new_id, e.new_file))
      return std::nullopt;
    if (e.role == SwitchRole::kDir) {
      auto records = next("records");
      const size_t sp = records ? records->find(' ') : std::string::npos;
      if (sp == std::string::npos || !numbers(records->substr(0, sp), 10, e.records) ||
          !numbers(records->substr(sp + 1), 16, e.digest))
        return std::nullopt;
    }
    m.entries.push_back(e);
  }
  if (m.entries.empty() || !next("end") || i != lines.size()) return std::nullopt;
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
  for (; n > 0 && fill_ != 0; ++p, --n) {
    word_ |= uint64_t{*p} << (8 * fill_);
    if (++fill_ == 8) {
      h_ = digest_step(h_, word_);
      word_ = 0;
      fill_ = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8)
    h_ = digest_step(h_, uint64_t{get_le32(p)} | uint64_t{get_le32(p + 4)} << 32);
  for (; n > 0; ++p, --n) word_ |= uint64_t{*p} << (8 * fill_++);
}

uint64_t RecordDigest::value() const {
  const uint64_t h = digest_step(digest_step(h_, word_), bytes_);
  return h ^ (h >> 29);
}

}  // namespace bbs
