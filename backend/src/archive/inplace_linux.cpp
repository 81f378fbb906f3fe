// The file system's part of in-place compression on Linux: btrfs compresses a file when its
// compression flag is set and its data is rewritten (a defragmentation with zstd, as
// `btrfs filesystem defragment -czstd` does); the space it then takes is read from the file
// system's own tree, as compsize reads it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "archive/inplace.hpp"
#include "archive/source_file.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"

namespace zembrol::inplace {

namespace fs = std::filesystem;

namespace {

Outcome outcome(Outcome::Kind kind, std::string message = {}) {
  Outcome o;
  o.kind = kind;
  o.message = std::move(message);
  return o;
}

// A read lease tells its holder through SIGIO when another program opens the file for writing;
// the writer then waits until the lease is given back. The signal's default would end the process.
void ignore_lease_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGIO, SIG_IGN); });
}

Outcome::Kind open_failure(int err) {
  return (err == EACCES || err == EPERM || err == EAGAIN || err == EBUSY) ? Outcome::Kind::locked : Outcome::Kind::failed;
}

bool compression_flag(int fd, bool& set) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  set = (flags & FS_COMPR_FL) != 0;
  return true;
}

int set_compression_flag(int fd, bool on) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return errno;
  flags = on ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
  return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
}

int rewrite(int fd, bool compress) {
  struct btrfs_ioctl_defrag_range_args args {};
  args.start = 0;
  args.len = static_cast<__u64>(-1);
  args.flags = BTRFS_DEFRAG_RANGE_START_IO | (compress ? BTRFS_DEFRAG_RANGE_COMPRESS : 0);
  args.compress_type = compress ? 3 : 0;  // zstd
  if (::ioctl(fd, BTRFS_IOC_DEFRAG_RANGE, &args) != 0) return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

void undo(int fd) {
  (void)set_compression_flag(fd, false);
  (void)rewrite(fd, false);
}

// Whether any extent of the file is shared with another file (a reflink copy or a snapshot):
// rewriting it would give the file extents of its own and make the volume grow.
bool shares_extents(int fd) {
  constexpr unsigned count = 64;
  std::vector<char> buf(sizeof(struct fiemap) + count * sizeof(struct fiemap_extent));
  __u64 start = 0;
  for (;;) {
    std::fill(buf.begin(), buf.end(), 0);
    auto* map = reinterpret_cast<struct fiemap*>(buf.data());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = count;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const auto& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) return true;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return false;
      start = e.fe_logical + e.fe_length;
    }
  }
}

// The bytes the file's extents take on disk, each extent counted once (what compsize calls disk
// usage). Reading the file system's tree needs CAP_SYS_ADMIN: none without it.
std::optional<std::uint64_t> disk_usage(int fd, std::uint64_t inode) {
  constexpr std::size_t buf_size = 65536;
  std::vector<std::uint64_t> storage((sizeof(struct btrfs_ioctl_search_args_v2) + buf_size) / 8 + 1);
  auto* args = reinterpret_cast<struct btrfs_ioctl_search_args_v2*>(storage.data());
  std::set<std::uint64_t> extents;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  for (;;) {
    std::fill(storage.begin(), storage.end(), 0);
    auto& key = args->key;
    key.tree_id = 0;  // the subvolume of the file
    key.min_objectid = key.max_objectid = inode;
    key.min_type = key.max_type = BTRFS_EXTENT_DATA_KEY;
    key.min_offset = offset;
    key.max_offset = static_cast<__u64>(-1);
    key.max_transid = static_cast<__u64>(-1);
    key.nr_items = 4096;
    args->buf_size = buf_size;
    if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) != 0) return std::nullopt;
    if (key.nr_items == 0) return total;
    std::size_t at = 0;
    for (__u32 i = 0; i < key.nr_items; ++i) {
      struct btrfs_ioctl_search_header h;
      std::memcpy(&h, args->buf + at, sizeof h);
      at += sizeof h;
      const std::uint8_t* item = args->buf + at;
      at += h.len;
      offset = h.offset + 1;
      if (h.type != BTRFS_EXTENT_DATA_KEY || h.len < 21) continue;
      const std::uint8_t type = item[20];
      if (type == BTRFS_FILE_EXTENT_INLINE) {
        total += h.len - 21;
        continue;
      }
      if (h.len < 37) continue;
      std::uint64_t bytenr, disk_bytes;
      std::memcpy(&bytenr, item + 21, 8);
      std::memcpy(&disk_bytes, item + 29, 8);
      if (bytenr == 0) continue;  // a hole
      if (extents.insert(bytenr).second) total += disk_bytes;
    }
    if (offset == 0) return total;  // wrapped past the last offset
  }
}

bool same_digest(const Hashed& a, const Hashed& b) { return a.digest == b.digest && a.bytes == b.bytes; }

}  // namespace

Outcome compress_file(const fs::path& path, const Job& job, const Cancel& cancel) {
  const auto a = source_file::attributes_of(job.meta);
  if (a.read_only || a.link || a.encrypted) return outcome(Outcome::Kind::locked);
  const std::uint64_t before = job.meta.stx_size;

  int err = 0;
  {
    os::Fd probe = source_file::open_source(path, err);
    bool set = false;
    if (probe && compression_flag(probe.get(), set) && set) return outcome(Outcome::Kind::already);
  }

  ignore_lease_signal();
  os::Fd fd = source_file::open_source(path, err);
  if (!fd) return outcome(open_failure(err), os::error_text(err));
  // Read sharing only: a read lease is granted only while nobody has the file open for writing,
  // and keeps writers out until it is given back.
  struct statfs volume;
  if (::fstatfs(fd.get(), &volume) != 0 || volume.f_type != BTRFS_SUPER_MAGIC)
    return outcome(Outcome::Kind::failed, unsupported_text());
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0) {
    int e = errno;
    return outcome(open_failure(e), os::error_text(e));
  }

  Hashed first = hash_file(path, cancel);
  if (first.kind == Hashed::Kind::cancelled) return outcome(Outcome::Kind::cancelled);
  if (first.kind == Hashed::Kind::error) return outcome(Outcome::Kind::failed, first.error);
  if (shares_extents(fd.get())) return outcome(Outcome::Kind::incompressible);

  if (int e = set_compression_flag(fd.get(), true); e != 0) {
    if (e == EOPNOTSUPP || e == ENOTTY || e == EINVAL) return outcome(Outcome::Kind::failed, unsupported_text());
    return outcome(Outcome::Kind::failed, os::error_text(e));
  }
  if (int e = rewrite(fd.get(), true); e != 0) {
    undo(fd.get());
    return outcome(Outcome::Kind::failed, os::error_text(e));
  }
  // The read-back must come from the device, not from the pages the rewrite left in memory.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  Hashed second = hash_file(path, cancel);
  if (second.kind == Hashed::Kind::cancelled) {
    undo(fd.get());
    return outcome(Outcome::Kind::cancelled);
  }
  if (second.kind == Hashed::Kind::error) {
    undo(fd.get());
    return outcome(Outcome::Kind::failed, second.error);
  }
  if (!same_digest(first, second)) {
    undo(fd.get());
    return outcome(Outcome::Kind::failed,
                   i18n::t("la relecture ne correspond pas à l'original", "the read-back does not match the original"));
  }
  const std::uint64_t after = disk_usage(fd.get(), job.meta.stx_ino).value_or(before);
  if (after >= before) {
    undo(fd.get());
    return outcome(Outcome::Kind::incompressible);
  }
  struct timespec times[2] = {{job.meta.stx_atime.tv_sec, job.meta.stx_atime.tv_nsec},
                              {job.meta.stx_mtime.tv_sec, job.meta.stx_mtime.tv_nsec}};
  (void)::futimens(fd.get(), times);
  Outcome o = outcome(Outcome::Kind::compressed);
  o.before = before;
  o.after = after;
  return o;
}

}  // namespace zembrol::inplace
