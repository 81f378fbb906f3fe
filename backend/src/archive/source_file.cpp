/*
 * Opens and reads the source files that archive jobs take in, and reads their metadata with statx
 * without triggering automounts. Opening refuses links and anything that is not a regular file,
 * and both read helpers retry when a call is interrupted.
 */
#include "archive/source_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.hpp"

namespace zembrol::source_file {

namespace fs = std::filesystem;

namespace {

constexpr unsigned meta_mask = STATX_BASIC_STATS;
// `O_NONBLOCK` keeps an open of a FIFO from waiting for a writer, and `O_NOFOLLOW` makes opening a
// symlink fail.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// An attribute counts only when the mask says the file system reports it, so an unsupported one
// reads as absent.
bool has(const struct statx& m, std::uint64_t attr) {
  return (m.stx_attributes_mask & attr) && (m.stx_attributes & attr);
}

os::Fd checked(int fd, int& err) {
  if (fd < 0) {
    err = errno;
    return {};
  }
  // The descriptor is owned before `fstat`, so it is closed on every failure path below.
  os::Fd out(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    return {};
  }
  // The non-blocking flag only mattered for the open (a FIFO); reads of a file block as usual.
  int fl = ::fcntl(fd, F_GETFL);
  // If `F_GETFL` fails, the flags are left as they are.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return out;
}

}  // namespace

Attributes attributes_of(const struct statx& meta, const struct statx* parent) {
  Attributes a;
  const mode_t type = meta.stx_mode & S_IFMT;
  a.folder = type == S_IFDIR;
  // A mount root counts as a link only when the parent's metadata is given.
  a.link = type == S_IFLNK || (parent && platform::is_mount_root(meta, parent));
  a.read_only = !(meta.stx_mode & S_IWUSR) || has(meta, STATX_ATTR_IMMUTABLE) || has(meta, STATX_ATTR_APPEND);
  // Sparse when allocated 512-byte blocks cover less than the size, e.g. a 1 MiB file with 8
  // blocks (4096 bytes).
  a.sparse = type == S_IFREG && meta.stx_blocks * 512 < meta.stx_size;
  a.compressed = has(meta, STATX_ATTR_COMPRESSED);
  a.encrypted = has(meta, STATX_ATTR_ENCRYPTED);
  return a;
}

bool read_meta(const fs::path& path, struct statx& out) {
  return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, meta_mask, &out) == 0;
}

bool read_meta_follow(const fs::path& path, struct statx& out) {
  return ::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, meta_mask, &out) == 0;
}

os::Fd open_source(const fs::path& path, int& err) { return checked(::open(path.c_str(), read_flags), err); }

// Loops until `size` bytes or end of file, so a short count means the end was reached; it returns
// -1 on error, with `errno` set.
long long read_at(int fd, std::uint64_t offset, void* buf, std::size_t size) {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, p + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

// A single read that may return fewer bytes than asked; 0 means end of file, and -1 means an error
// other than `EINTR`.
long long read_some(int fd, void* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace zembrol::source_file
