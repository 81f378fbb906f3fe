/*
 * Plain file input and output for the backend, each call reporting errno's text through Status or
 * Result. write_all loops over short writes and is the base of append_line, write_user_file and
 * write_file_atomic. append_line keeps a journal line-aligned and rolls back a failed write;
 * write_user_file refuses anything but a regular file; write_file_atomic swaps in a complete file
 * through a temporary name and a rename.
 */
#include "platform/os/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/i18n.hpp"

namespace zembrol::os {

namespace fs = std::filesystem;

std::string child_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  // A slash is added only when one is missing: ("/", "a") gives "/a", ("/x", "a") gives "/x/a",
  // ("", "a") gives "/a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Reads in 64 KiB blocks until read returns 0, retrying on EINTR; any other error closes the file
// and drops what was read.
Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// write may take fewer bytes than asked, so the loop moves on by what was written until nothing is
// left.
Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok();
}

Status append_line(int fd, std::string_view line) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error_text(errno));
  const off_t size = st.st_size;
  char last = '\n';
  // An empty file counts as ending in a newline; otherwise the last byte is read, and a missing
  // newline is written first, so "a" followed by "b" becomes "a\nb".
  if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1) return fail(error_text(errno));
  std::string whole;
  whole.reserve(line.size() + 1);
  if (last != '\n') whole += '\n';
  whole += line;
  if (auto w = write_all(fd, whole); !w) {
    // Nothing half-written may stay: the next line would be glued onto it.
    (void)::ftruncate(fd, size);
    return w;
  }
  return ok();
}

Status append_line(const fs::path& path, std::string_view line) {
  if (auto s = create_folders(path.parent_path()); !s) return s;
  // Read-write, since the last byte is read back with pread; O_APPEND puts every write at the end.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error_text(errno));
  Status written = append_line(fd, line);
  // A close error is reported only when the write succeeded; otherwise the write's own error is
  // kept.
  if (::close(fd) != 0 && written) return fail(error_text(errno));
  return written;
}

Status write_user_file(const fs::path& path, std::string_view bytes) {
  const std::string not_a_file =
      i18n::format(i18n::t("{} n'est pas un fichier ordinaire : choisissez un autre nom.",
                           "{} is not a regular file: choose another name."),
                   {shown_path(path.native())});
  // Without O_NONBLOCK, opening a FIFO that nobody reads waits for ever.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  // ENXIO is what a non-blocking write-only open gives for a FIFO that has no reader.
  if (fd < 0) return fail(errno == ENXIO ? not_a_file : error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_a_file);
  }
  // Blocking mode is restored before writing, and the file is truncated only once it is known to
  // be regular, so a refused target keeps its contents.
  if (::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return fail(error_text(e));
  }
  Status written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) return fail(error_text(errno));
  return written;
}

Status create_folders(const fs::path& folder) {
  // An empty folder means the current one, which needs no creating.
  if (folder.empty()) return ok();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error_text(ec.value()));
  return ok();
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Links are followed: a link to a regular file counts as one.
bool is_regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temp) {
  if (auto s = create_folders(target.parent_path()); !s) return s;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error_text(errno));
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    return w;
  }
  // The data is on disk before the rename, so the target holds either its old contents or the
  // whole new ones.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(error_text(e));
  }
  if (::close(fd) != 0) return fail(error_text(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(error_text(errno));
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // Syncing the folder makes the rename itself last; a failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok();
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep the temporary names of other processes and threads apart:
  // "/d/s.json" in process 42 gives "/d/.s.json.42.0.tmp" first.
  fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                          "." + std::to_string(counter++) + ".tmp");
  auto s = write_file_atomic(target, bytes, temp);
  // On any failure the temporary file is removed, so no stray file is left next to the target.
  if (!s) ::unlink(temp.c_str());
  return s;
}

}  // namespace zembrol::os
