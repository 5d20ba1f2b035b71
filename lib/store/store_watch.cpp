// The identities of the files a run read.
#include "store_watch.h"

namespace bbs {

// Matches the path's exact text; the pointer leads into files_, so a later push_back may leave it
// dangling.
StoreWatch::Watched* StoreWatch::find(const std::string& path) {
  for (Watched& w : files_)
    if (w.path == path) return &w;
  return nullptr;
}

// Watching a path again renews its stamp but keeps its first kind and its place in the order.
void StoreWatch::watch(const std::string& path, FileKind kind) {
  const FileStamp id = file_stamp(path, kind);
  if (Watched* w = find(path))
    w->id = id;
  else
    files_.push_back({path, kind, id});
}

void StoreWatch::after_own_write(const std::string& path) {
  Watched* w = find(path);
  if (!w) return;
  // With 1280 bytes recorded, the same file at 1408 keeps its old stamp, so changed() still names
  // it.
  const FileStamp now = file_stamp(path, w->kind);
  // A file the run created (a missing dir is created empty) is its own.
  if (!w->id.exists || (now.same_file(w->id) && now.size == w->id.size)) w->id = now;
}

void StoreWatch::after_open(const std::string& path) {
  Watched* w = find(path);
  // A record of an existing file stays, so a write between watch() and the open still shows.
  if (w && !w->id.exists) w->id = file_stamp(path, w->kind);
}

void StoreWatch::after_replace(const std::string& path) {
  if (Watched* w = find(path)) w->id = file_stamp(path, w->kind);
}

const FileStamp* StoreWatch::recorded(const std::string& path) const {
  for (const Watched& w : files_)
    if (w.path == path) return &w.id;
  return nullptr;
}

std::optional<std::string> StoreWatch::changed() const {
  for (const Watched& w : files_)
    if (file_stamp(w.path, w.kind) != w.id) return w.path;
  return std::nullopt;
}

}  // namespace bbs
