// Whom a store belongs to, and what a run does about it. Every file a run
// writes anew takes the owner, group and mode of the file it replaces (the
// BBS, running as the store's user, must be able to write it afterwards); a
// run that could not give it that owner refuses before it changes
// anything; a root run gives back to the store's user the files that
// earlier root runs left it.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"
#include "file_system.h"

namespace bbs {

/// A run that cannot keep the store's owners: exit code 1 and `text` (a
/// whole report line, "\a" first) on standard error, nothing changed.
struct OwnerRefusal : Error {
  explicit OwnerRefusal(std::string text)
      : Error("owner refused"), text(std::move(text)) {}
  std::string text;
};

/// The user other than root whom the store's data files (dir, dir2, mb,
/// WP) belong to, with the group of the first such file; root when every
/// one is root's or none exists.
struct StoreOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};
/// Throws OwnerRefusal, in a run as root, when the data files belong to
/// several users other than root, naming them and their files.
StoreOwner store_owner(const Config& cfg);

/// What a file written anew in place of `target` takes: the target's owner,
/// group and mode; where there is none (or `created`, the target being the
/// file just created), those of dir; else those of the target's folder.
std::optional<FileOwner> owner_for_new(const Config& cfg, const std::string& target,
                                       bool created = false);

/// Refuses (OwnerRefusal) when this run could not give a file written anew
/// in place of one of `targets` its owner and group (a run that is not root
/// gives only its own user and its groups), and when the store's owner may
/// not write the folder of one of them.
void refuse_owners_out_of_reach(const Config& cfg, const StoreOwner& owner,
                                const std::vector<std::string>& targets);

/// A root run on a store of another user (U) reaches nothing U could not:
/// refuses (OwnerRefusal) when U may not write one of `written` (files the
/// run writes in place or reads and replaces) or read one of `read`, by
/// their permission bits; a file that give_back_root_files gives to U counts
/// as U's. Nothing for a run that is not root, or a store of root's.
void refuse_beyond_owner(const Config& cfg, const StoreOwner& owner,
                         const std::vector<std::string>& written,
                         const std::vector<std::string>& read);

/// A root run on a store of another user: each data file that belongs to
/// root, has no other name and lies in a folder of that user's (who could
/// replace it anyway) is given to that user and group. Returns their paths as
/// CFG.BBS writes them. Throws IoError(IoOp::kWrite, kind).
std::vector<std::string> give_back_root_files(const Config& cfg, const StoreOwner& owner);

/// "nobody" for a user without a name entry "uid 65534"; the same for groups.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

}  // namespace bbs
