// Message-base compaction: the live texts are copied back to back into the
// temp file in directory order, the records are pointed at their new
// places, and the new file takes the old one's name.
//
// The new mb file and the offsets in dir must change together, and no
// single rename can do that for two files. So the new file first goes to a
// pending name beside the temp file, and that rename commits the
// compaction:
//
//   1. copy pass: the texts into the temp file, each live record's new
//      place into its new_offset; temp file and dir flushed to disk;
//   2. rename the temp file to the pending name and flush the folder: the
//      commit point;
//   3. switch pass: text_offset = new_offset for every live record; dir
//      flushed to disk;
//   4. rename the pending file over the mb file and flush the folder.
//
// Stopped before step 2, the old mb file and dir still agree (only the
// work field new_offset changed) and the next run starts afresh. Stopped
// after it, the pending file exists and every live record finds its text
// either at text_offset in the old mb file (not switched yet) or at
// new_offset in the pending file (switched); the next mode 1 or 2 run
// first repeats steps 3 and 4, which give the same result however often
// they run, and then compacts as usual. A pending file that does not fit
// the directory (something other than mbsweep changed the store since) is
// never put in place: the compaction is refused with an error, exit code
// 1, before it has changed anything, and the file is left to the operator.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "sweep.h"
#include "walk.h"

namespace bbs {
namespace {

constexpr int kEndOfText = 0x1A;


bool file_exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw IoError{'o', 'm'};
}

// The folder that holds a file named by a path.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a rename from one file's folder into the other's can succeed;
// true when it cannot be told, so that the rename itself reports.
bool same_file_system(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(folder_of(a).c_str(), &sa) != 0 || ::stat(folder_of(b).c_str(), &sb) != 0)
    return true;
  return sa.st_dev == sb.st_dev;
}

// The next byte of a text, or -1 where the text ends (^Z or end of file).
int text_byte(DataFile& f) {
  const int c = f.read_byte('r');
  return c == kEndOfText ? -1 : c;
}

bool same_text(DataFile& a, uint32_t at_a, DataFile& b, uint32_t at_b) {
  a.seek(at_a, 's');
  b.seek(at_b, 's');
  for (;;) {
    const int x = text_byte(a), y = text_byte(b);
    if (x != y) return false;
    if (x < 0) return true;
  }
}

// Whether the pending file is the one that this directory's new_offset
// fields describe: along the walk the new places rise, each begins a text
// of the pending file, and every record not switched yet has the same text
// at text_offset in the mb file as at new_offset in the pending file.
bool pending_fits(Store& store, DataFile& pending) {
  DirRecord& rec = store.dir_rec;
  const int64_t size = pending.length();
  const uint16_t count = store.dir_count();
  int64_t last = -1;
  for (uint32_t n = 1; n <= count;) {
    store.dir_read(static_cast<uint16_t>(n));
    if (rec.number() != 0) {
      const int64_t at = rec.new_offset();
      if (at <= last || at >= size) return false;
      last = at;
      if (at > 0) {
        pending.seek(at - 1, 's');
        if (pending.read_byte('r') != kEndOfText) return false;
      }
      if (rec.text_offset() != rec.new_offset() &&
          !same_text(store.mb_fd, rec.text_offset(), pending, rec.new_offset()))
        return false;
    }
    n = next_position(n, rec.next());
  }
  return true;
}

// Step 3: every live record on the walk moves to its new place. The dir
// file is on disk before the new mb file takes the old one's name.
void switch_offsets(Store& store) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  const uint16_t count = store.dir_count();
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    for (uint32_t n = 1; n <= count;) {
      store.dir_read(win, static_cast<uint16_t>(n));
      if (rec.number() != 0) {
        rec.set_text_offset(rec.new_offset());
        store.dir_write(win, static_cast<uint16_t>(n));
      }
      n = next_position(n, rec.next());
    }
    win.flush();
  }
  store.dir_fd.close(/*sync=*/true);
}

// Steps 3 and 4 of a compaction that a stopped run had committed.
void finish_committed_compaction(Store& store) {
  const std::string pending = pending_mb_path(store.cfg);
  if (!file_exists(pending)) return;
  store.dir_open();
  store.mb_open();
  DataFile pending_fd{'m'};
  pending_fd.open(pending, DataFile::Mode::kReadOnly);
  const bool fits = pending_fits(store, pending_fd);
  pending_fd.close();
  store.mb_close();
  store.dir_close();
  if (!fits)
    throw ExitRequest{1, "\apending message base " + pending +
                             " does not fit the directory; compaction refused\n"};
  switch_offsets(store);
  replace_file(pending, store.cfg.mb_path, 'm');
}

// Step 1: the live texts into the temp file, their new places into
// new_offset. Returns with every file closed and on disk.
void copy_live_texts(Store& store) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  store.mb_open();
  store.temp_open();
  const uint16_t count = store.dir_count();

  uint32_t offset = 0;
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    for (uint32_t n = 1; n <= count;) {
      store.dir_read(win, static_cast<uint16_t>(n));
      if (rec.number() != 0) {
        store.mb_seek(rec.text_offset());
        rec.set_new_offset(offset);
        offset += static_cast<uint32_t>(store.mb_copy_text(store.temp_fd));
        store.temp_fd.write("\x1A", 1, 'w');
        offset += 1;
        store.dir_write(win, static_cast<uint16_t>(n));
      }
      n = next_position(n, rec.next());
    }
    win.flush();
  }
  // The new places must be on disk before the pending file can appear,
  // or a rerun could take stale ones for them.
  store.dir_fd.close(/*sync=*/true);
  store.mb_close();
  store.temp_close();
}

}  // namespace

std::string pending_mb_path(const Config& cfg) {
  // Never one of the store's own files: the rename that commits the
  // compaction would put the new texts in its place.
  return work_path(cfg, ".mb");
}

void compact_message_base(Store& store, const Console& con) {
  std::fputs("mode: 1  phase: 0/2\n", con.out);
  finish_committed_compaction(store);
  copy_live_texts(store);
  // The last rename must not fail once the directory has moved to the new
  // file: a temp file on another file system than the message base is
  // refused while dir and mb still agree.
  if (!same_file_system(store.cfg.temp_path, store.cfg.mb_path)) throw IoError{'n', 'm'};
  replace_file(store.cfg.temp_path, pending_mb_path(store.cfg), 'm');
  std::fputs("mode: 1  phase: 1/2\n", con.out);
  switch_offsets(store);
  replace_file(pending_mb_path(store.cfg), store.cfg.mb_path, 'm');
  std::fputs("mode: 1  phase: 2/2\n", con.out);
}

}  // namespace bbs
