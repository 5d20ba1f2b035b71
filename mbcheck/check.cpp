// Checks of the dir, dir2 and WP files and of the texts the directory points
// at. Record files are read whole in one call each; the mb file is scanned
// forward once, in large reads, for the ^Z that ends each text.
#include "check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "data_file.h"
#include "records.h"

namespace bbs::check {
namespace {

constexpr uint32_t kMaxRecords = 32767;  // record numbers are signed 16-bit
constexpr uint8_t kEot = 0x1A;

std::string num(uint64_t v) { return std::to_string(v); }

// Printable form of a fixed-width field, up to its first NUL.
std::string shown(const char* p, size_t n) {
  return printable(std::string_view(p, strnlen(p, n)));
}

void add(std::vector<Finding>& out, const std::string& file, const char* kind,
         uint32_t place, const char* field, const char* code, std::string text) {
  out.push_back({file, kind, place, field, code, std::move(text)});
}

// Layout findings shared by the three record files. Returns how many
// records the checks look at: those the programs can reach and the checker
// has read.
uint32_t check_layout(const std::string& name, const char* kind, const RecordFile& file,
                      size_t record_size, std::vector<Finding>& out) {
  const uint64_t count = file.length / record_size;
  if (uint64_t rest = file.length % record_size) {
    add(out, name, kind, static_cast<uint32_t>(count + 1), "", "partial-record",
        "partial trailing record of " + num(rest) + " bytes (" + num(record_size) +
            " needed); it is not a record");
  }
  if (count > kMaxRecords) {
    add(out, name, kind, kMaxRecords + 1, "", "too-many-records",
        num(count) + " records; records after " + num(kMaxRecords) +
            " cannot be reached");
  }
  const uint64_t held = file.bytes.size() / record_size;
  return static_cast<uint32_t>(std::min<uint64_t>({count, held, kMaxRecords}));
}

uint32_t whole_records(const RecordFile& file, size_t record_size) {
  return static_cast<uint32_t>(std::min<uint64_t>(file.length / record_size, UINT32_MAX));
}

// Finds, going forward only, the first ^Z at or after a position in the mb
// file: positions are asked for in ascending order, so the file is read at
// most once, in large pieces.
class EotScanner {
 public:
  EotScanner(DataFile& file, uint64_t size) : file_(file), size_(size) {}

  /// Offset of the first ^Z at or after `from`, or the file size.
  uint64_t next_eot(uint64_t from) {
    if (from >= size_) return size_;
    if (have_ && found_ >= from && scanned_from_ <= from) return found_;
    if (from < chunk_at_ || from >= chunk_at_ + chunk_len_) load(from);
    uint64_t p = from;
    for (;;) {
      const uint8_t* base = buf_.data();
      const size_t start = static_cast<size_t>(p - chunk_at_);
      const void* hit = std::memchr(base + start, kEot, chunk_len_ - start);
      if (hit) {
        found_ =
            chunk_at_ + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - base);
        break;
      }
      p = chunk_at_ + chunk_len_;
      if (p >= size_ || !load(p)) {
        found_ = size_;
        break;
      }
    }
    have_ = true;
    scanned_from_ = from;
    return found_;
  }

 private:
  // Straight from the file into the chunk: one read call per megabyte.
  bool load(uint64_t at) {
    buf_.resize(kChunk);
    chunk_at_ = at;
    chunk_len_ = file_.read_at(at, buf_.data(), kChunk);
    return chunk_len_ > 0;
  }

  static constexpr size_t kChunk = 1 << 20;
  DataFile& file_;
  uint64_t size_;
  std::vector<uint8_t> buf_;
  uint64_t chunk_at_ = 0;
  size_t chunk_len_ = 0;
  bool have_ = false;
  uint64_t found_ = 0, scanned_from_ = 0;
};

struct TextRef {
  uint32_t offset;
  uint16_t size;
  uint32_t record;
  bool killed;
};

void check_texts(const std::string& dir_name, std::vector<TextRef>& texts,
                 const std::string& mb_name, const std::string& mb_path,
                 std::vector<Finding>& out, Summary& sum) {
  DataFile mb(FileKind::kMb);
  mb.open(mb_path, DataFile::Mode::kReadOnly);
  const int64_t len = mb.length();
  if (len < 0) throw IoError(IoOp::kRead, FileKind::kMb, mb_path);
  const auto size = static_cast<uint64_t>(len);
  sum.mb_bytes = size;

  std::sort(texts.begin(), texts.end(), [](const TextRef& a, const TextRef& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.record < b.record;
  });
  std::vector<Finding> found;
  EotScanner scan(mb, size);
  for (const TextRef& t : texts) {
    const uint64_t end = uint64_t{t.offset} + t.size;  // where its ^Z belongs
    uint64_t copied = 0;  // what mode 1 would copy: up to a ^Z or the end
    if (t.offset >= size) {
      add(found, dir_name, "dir", t.record, "text_offset", "text-outside-mb",
          "text_offset " + num(t.offset) + " is not inside " + mb_name + " (" +
              num(size) + " bytes)");
    } else {
      const uint64_t eot = scan.next_eot(t.offset);  // the size when none
      copied = eot - t.offset;
      if (eot < end && eot < size) {
        add(found, dir_name, "dir", t.record, "text_size", "eot-inside-text",
            "the text holds a ^Z at offset " + num(eot) + " of " + mb_name + ", " +
                num(eot - t.offset) + " bytes into its " + num(t.size) + " bytes");
      } else if (end > size) {
        add(found, dir_name, "dir", t.record, "text_size", "text-past-end",
            "the text (offset " + num(t.offset) + ", " + num(t.size) +
                " bytes) runs past the end of " + mb_name + " (" + num(size) +
                " bytes) with no ^Z");
      } else if (end == size) {
        add(found, dir_name, "dir", t.record, "text_size", "no-eot",
            "no ^Z right after the text: " + mb_name + " ends there");
      } else if (eot != end) {
        add(found, dir_name, "dir", t.record, "text_size", "no-eot",
            "no ^Z right after the text at offset " + num(end) + " of " + mb_name +
                (eot < size ? "; the next ^Z is at offset " + num(eot)
                            : std::string("; no ^Z follows at all")));
      }
    }
    if (!t.killed) sum.text_in_use += copied + 1;
  }
  mb.close();
  sum.reclaimable = sum.text_in_use < size ? size - sum.text_in_use : 0;
  // Report in record order, like every other finding of the dir file.
  std::stable_sort(found.begin(), found.end(),
                   [](const Finding& a, const Finding& b) { return a.place < b.place; });
  out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string format_datetime(const PackedDate& d, const PackedTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", 2000u + d.year, d.month,
                d.day, t.hour, t.minute, t.second);
  return buf;
}

RecordFile read_record_file(const std::string& path, FileKind kind, size_t limit) {
  DataFile f(kind);
  f.open(path, DataFile::Mode::kReadOnly);
  const int64_t len = f.length();
  if (len < 0) throw IoError(IoOp::kRead, kind, path);
  RecordFile file;
  file.length = static_cast<uint64_t>(len);
  file.bytes.resize(static_cast<size_t>(std::min<uint64_t>(file.length, limit)));
  file.bytes.resize(f.read(file.bytes.data(), file.bytes.size()));
  f.close();
  return file;
}

void check_dir(const std::string& dir_name, const RecordFile& dir,
               const std::string& mb_name, const std::string& mb_path, bool mb_exists,
               std::vector<Finding>& out, Summary& sum) {
  const uint32_t count = check_layout(dir_name, "dir", dir, DirRecord::kSize, out);
  sum.dir_records = whole_records(dir, DirRecord::kSize);

  // The links a kill-flag pass sets: nearest live record on either side.
  // A record with status K still counts as live until that pass.
  std::vector<uint16_t> next_live(count + 2);
  uint16_t following = static_cast<uint16_t>(count + 1);
  for (uint32_t n = count; n >= 1; --n) {
    next_live[n] = following;
    if (record_at<DirView>(dir, n).number() != 0) following = static_cast<uint16_t>(n);
  }

  std::vector<TextRef> texts;
  uint16_t prev_live = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    const DirView r = record_at<DirView>(dir, n);
    if (r.prev() != prev_live)
      add(out, dir_name, "dir", n, "prev", "link-prev",
          "prev is " + num(r.prev()) + "; a kill-flag pass sets " + num(prev_live));
    if (r.next() != next_live[n])
      add(out, dir_name, "dir", n, "next", "link-next",
          "next is " + num(r.next()) + "; a kill-flag pass sets " + num(next_live[n]));
    if (r.number() == 0) {
      ++sum.removed;
      continue;
    }
    prev_live = static_cast<uint16_t>(n);
    const bool killed = r.status() == 'K';
    if (killed) {
      ++sum.killed;
      add(out, dir_name, "dir", n, "status", "killed",
          "message " + num(r.number()) +
              " is marked K and awaits a kill-flag pass (mbsweep mode 0, 1 or 2)");
      out.back().problem = false;  // mode K's work, waiting for the next pass
    } else {
      ++sum.live;
    }
    if (r.body_size() > r.text_size())
      add(out, dir_name, "dir", n, "body_size", "body-size",
          "body_size " + num(r.body_size()) + " is greater than text_size " +
              num(r.text_size()));
    texts.push_back({r.text_offset(), r.text_size(), n, killed});
  }
  // Mode 2 archives every record that its first kill-flag pass leaves removed.
  sum.archive = sum.removed + sum.killed;
  if (mb_exists) check_texts(dir_name, texts, mb_name, mb_path, out, sum);
}

void check_dir2(const std::string& name, const RecordFile& dir2,
                std::vector<Finding>& out, Summary& sum) {
  const uint32_t count = check_layout(name, "dir2", dir2, DirRecord::kSize, out);
  sum.dir2_records = whole_records(dir2, DirRecord::kSize);
  for (uint32_t n = 1; n <= count; ++n) {
    const DirView r = record_at<DirView>(dir2, n);
    if (!datetime_not_before(r.get_date(dir_off::r_date), r.get_time(dir_off::r_time),
                             sum.cutoff_date, sum.cutoff_time))
      ++sum.drop_from_dir2;
  }
}

void check_wp(const std::string& name, const RecordFile& wp, uint32_t dir_records,
              std::vector<Finding>& out, Summary& sum) {
  const uint32_t count = check_layout(name, "wp", wp, WpRecord::kSize, out);
  sum.wp_records = whole_records(wp, WpRecord::kSize);
  std::map<std::string, uint32_t> first_of_call;
  struct Ptr {
    size_t off;
    const char* field;
  };
  constexpr Ptr kPtrs[] = {{wp_off::msg_ptr_1, "msg_ptr_1"},
                           {wp_off::msg_ptr_2, "msg_ptr_2"},
                           {wp_off::msg_ptr_3, "msg_ptr_3"}};
  for (uint32_t n = 1; n <= count; ++n) {
    const WpView r = record_at<WpView>(wp, n);
    // Mode 2 renumbers the message numbers of deleted entries too.
    for (const Ptr& p : kPtrs) {
      const uint16_t m = r.u16(p.off);
      if (m > dir_records)
        add(out, name, "wp", n, p.field, "msg-number",
            "message number " + num(m) + " is beyond the directory (" + num(dir_records) +
                " records)");
    }
    if (r.deleted()) {
      ++sum.wp_deleted;
      continue;
    }
    ++sum.wp_live;
    // Calls compare over 6 characters up to a NUL, padding included.
    const char* call = r.chars(wp_off::call);
    const std::string key(call, strnlen(call, 6));
    auto [it, fresh] = first_of_call.emplace(key, n);
    if (!fresh)
      add(out, name, "wp", n, "call", "duplicate-call",
          "a second live entry for call \"" + shown(call, 6) +
              "\" (the first is record " + num(it->second) +
              "); lookups only find the first");
  }
}

}  // namespace bbs::check
