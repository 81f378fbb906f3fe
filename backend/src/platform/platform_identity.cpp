// Path identity, fingerprints and on-disk sizes.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>

#include "platform/blake3_hash.hpp"
#include "platform/platform.hpp"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace zembrol::platform {

namespace fs = std::filesystem;

// Normalizes a path's text so that equal locations compare equal. Repeated slashes and "."
// segments drop out, a leading "/" is kept, and ".." is left as it is. Examples: "/a//./b/"
// becomes "/a/b", "./x/./y" becomes "./x/y", and "" stays "".
std::string node_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool absolute = !path.empty() && path.front() == '/';
  if (absolute) out.push_back('/');
  bool first = true;
  std::size_t i = 0;
  // Testing `i <= path.size()` lets the segment after the last slash be read. Once the end is
  // reached, i moves past the size and the loop stops.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    // "./x" keeps its leading "." (a relative path that says so); any other "." is noise.
    bool keep_dot = first && !absolute;
    first = false;
    if (part == "." && !keep_dot) continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

// The device half is always 0 and the inode half is a hash of the normalized text. Two spellings
// of one path therefore get the same id without touching the disk.
NodeId node_id(std::string_view path) { return {0, blake3::low_u64(blake3::hash(node_text(path)))}; }

std::uint64_t path_hash(std::string_view path) { return node_id(path).second; }

namespace {

// Times before the epoch give 0 instead of wrapping around as unsigned values.
std::uint64_t nanos(std::int64_t sec, std::int64_t nsec) {
  if (sec < 0) return 0;
  return static_cast<std::uint64_t>(sec) * 1'000'000'000ull + static_cast<std::uint64_t>(nsec);
}

// Rebuilds one device number from the major and minor parts that statx reports separately, so it
// matches what stat puts in st_dev.
std::uint64_t device_of(const struct statx& st) { return makedev(st.stx_dev_major, st.stx_dev_minor); }

}  // namespace

std::uint64_t mtime_ns(const struct stat& st) { return nanos(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }
std::uint64_t mtime_ns(const struct statx& st) { return nanos(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec); }
std::uint64_t mtime_secs(const struct stat& st) { return mtime_ns(st) / 1'000'000'000ull; }
std::uint64_t mtime_secs(const struct statx& st) { return mtime_ns(st) / 1'000'000'000ull; }

// Whole days elapsed since the given epoch seconds; for example, now minus secs equal to 200000
// gives 2. A time in the future or a failed clock gives 0.
std::uint64_t age_days(std::uint64_t secs) {
  const std::time_t now = std::time(nullptr);
  if (now < 0 || static_cast<std::uint64_t>(now) < secs) return 0;
  return (static_cast<std::uint64_t>(now) - secs) / 86400;
}

// The key is "0:hash:mtime:size", so a change of location, modification time or size changes the
// key.
std::string fingerprint(const fs::path& path, std::uint64_t mtime, std::uint64_t size) {
  return "0:" + std::to_string(path_hash(path)) + ":" + std::to_string(mtime) + ":" + std::to_string(size);
}

std::string fingerprint(const fs::path& path, const struct stat& st) {
  // Folders count as size 0, so their key follows only their modification time.
  return fingerprint(path, mtime_ns(st), S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size));
}

std::string fingerprint(const fs::path& path, const struct statx& st) {
  return fingerprint(path, mtime_ns(st), S_ISDIR(st.stx_mode) ? 0 : st.stx_size);
}

FileIdentity file_identity(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileIdentity file_identity(const struct statx& st) { return {device_of(st), st.stx_ino}; }

FileIdentity file_identity(const fs::path& path) {
  struct stat st;
  // A path that cannot be stat'ed falls back to device 0 and its path hash, the same shape that
  // node_id gives.
  if (::stat(path.c_str(), &st) != 0) return {0, path_hash(path)};
  return file_identity(st);
}

std::optional<std::uint64_t> compressed_size(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // st_blocks is counted in 512-byte units whatever the file system's block size, so this is the
  // space the file takes on disk.
  return static_cast<std::uint64_t>(st.st_blocks) * 512u;
}

// For regular files, returns the smaller of the length and the space used on disk, so sparse or
// compressed files count by what they occupy. For example, a 10 MB length with 2048 blocks reports
// 1 MiB. Other kinds of file, and files that use more space than their length, report the length.
std::uint64_t allocated_size(const struct stat& st) {
  auto length = static_cast<std::uint64_t>(st.st_size);
  auto used = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  return S_ISREG(st.st_mode) && used < length ? used : length;
}

std::uint64_t allocated_size(const struct statx& st) {
  auto used = st.stx_blocks * 512u;
  return S_ISREG(st.stx_mode) && used < st.stx_size ? used : st.stx_size;
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// When the kernel reports the mount-root attribute and it is set, the answer is yes. Otherwise a
// directory on a different device from its parent is a mount root, and with no parent it is not.
bool is_mount_root(const struct statx& item, const struct statx* parent) {
  if (!S_ISDIR(item.stx_mode)) return false;
  if (item.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    if (item.stx_attributes & STATX_ATTR_MOUNT_ROOT) return true;
  }
  return parent && device_of(*parent) != device_of(item);
}

// stat carries no mount attribute, so only a change of device between the item and its parent is
// checked.
bool is_mount_root(const struct stat& item, const struct stat& parent) {
  return S_ISDIR(item.st_mode) && item.st_dev != parent.st_dev;
}

bool is_mount_root(const fs::path& folder) {
  struct statx item;
  // The folder is not followed if it is a link, and looking at it triggers no automount.
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO, &item) != 0)
    return false;
  if (!S_ISDIR(item.stx_mode)) return false;
  struct statx parent;
  fs::path up = folder / "..";
  // If the parent cannot be read, only the kernel attribute on the folder can still decide.
  if (::statx(AT_FDCWD, up.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &parent) != 0)
    return is_mount_root(item, nullptr);
  // "/" is its own parent, and the root of the system's mount.
  if (device_of(parent) == device_of(item) && parent.stx_ino == item.stx_ino) return true;
  return is_mount_root(item, &parent);
}

}  // namespace zembrol::platform
