#pragma once
// Folder descriptors for the code that moves and removes the user's files. Everything here acts
// relative to a descriptor that was opened without following any link, so a folder swapped for a
// link between a check and the action is noticed instead of being followed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/result.hpp"

namespace zembrol::os {

// An owned file descriptor (-1 = none).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens an absolute folder path one component at a time from "/", refusing a link at every
// level (ELOOP or ENOTDIR in `err`). "." and empty components are skipped; ".." is refused
// (EINVAL) since it could climb out through a link.
Fd open_folder_nofollow(const std::filesystem::path& absolute, int& err);

// The parent folder of an absolute path opened as above, with the last component's name.
struct Parent {
  Fd fd;
  std::string name;
};
Parent open_parent_nofollow(const std::filesystem::path& absolute, int& err);

// True when `path` lies strictly below `folder`, comparing whole components.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The first mount point strictly below `folder`, or empty.
std::filesystem::path mount_inside(const std::filesystem::path& folder);

// True when the entry `name` of `dir_fd` is the root of a mount: another device than the folder
// holding it, or a bind mount of the same device.
bool is_mount_root_at(int dir_fd, const std::string& name);

// How many folder descriptors a walk or removal may keep open at once: a quarter of the open-file
// limit, so that deep trees never run the process out of descriptors.
long descriptor_budget();

// What a removal took away: entries, and the bytes whose last link went.
struct RemovedTally {
  std::uint64_t files = 0;  // entries that are not folders
  std::uint64_t dirs = 0;
  std::uint64_t allocated = 0;
  std::uint64_t logical = 0;
};

// Removes the folder `name` of `parent_fd` with everything inside it, using an explicit stack of
// folders, however deep: beyond the descriptor budget a folder is closed, and reopened through
// ".." from its child, checked to be the same folder. Links are removed as entries and never
// followed; a folder of another file system is never entered (the removal then fails with
// `mount_text`). `expected` is the folder's identity as checked, so a folder swapped in at the
// last moment is left alone. Returns the first failure's text; everything removable is removed
// before it reports, and `tally` (when given) counts what went, also when it fails.
Status remove_tree(int parent_fd, const std::string& name, const struct stat& expected,
                   const std::string& mount_text, RemovedTally* tally = nullptr);

}  // namespace zembrol::os
