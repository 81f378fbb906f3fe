#include "platform/os/dir_fd.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/os/files.hpp"
#include "platform/os/mounts.hpp"
#include "platform/platform.hpp"

namespace zembrol::os {

namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p.relative_path()) {
    std::string s = c.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

Fd open_folder_nofollow(const fs::path& absolute, int& err) {
  err = 0;
  if (!absolute.is_absolute()) {
    err = EINVAL;
    return Fd();
  }
  Fd current(::open("/", folder_flags));
  if (!current) {
    err = errno;
    return Fd();
  }
  for (const auto& c : components(absolute)) {
    if (c == "..") {
      err = EINVAL;
      return Fd();
    }
    int next = ::openat(current.get(), c.c_str(), folder_flags);
    if (next < 0) {
      err = errno;
      return Fd();
    }
    current = Fd(next);
  }
  return current;
}

Parent open_parent_nofollow(const fs::path& absolute, int& err) {
  auto parts = components(absolute);
  if (parts.empty()) {
    err = EINVAL;
    return {};
  }
  fs::path parent = "/";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  Parent out;
  out.fd = open_folder_nofollow(parent, err);
  if (!out.fd) return {};
  if (parts.back() == "..") {
    err = EINVAL;
    return {};
  }
  out.name = parts.back();
  return out;
}

bool strictly_inside(const fs::path& path, const fs::path& folder) {
  auto p = components(path);
  auto f = components(folder);
  if (p.size() <= f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (p[i] != f[i]) return false;
  return true;
}

fs::path mount_inside(const fs::path& folder) {
  for (const auto& m : read_mounts())
    if (strictly_inside(m.mount_point, folder)) return m.mount_point;
  return {};
}

bool is_mount_root_at(int dir_fd, const std::string& name) {
  struct statx item {}, parent {};
  const unsigned mask = STATX_TYPE | STATX_INO;
  if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &item) != 0) return false;
  if (::statx(dir_fd, "", AT_EMPTY_PATH, mask, &parent) != 0) return false;
  return platform::is_mount_root(item, &parent);
}

namespace {

struct Frame {
  Fd fd;
  DIR* dir = nullptr;
  std::string name;  // name inside the frame below it
  struct stat st {};
};

}  // namespace

Status remove_tree(int parent_fd, const std::string& name, const struct stat& expected, const std::string& mount_text,
                   RemovedTally* tally) {
  RemovedTally ignored;
  RemovedTally& went = tally ? *tally : ignored;
  auto gone = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      ++went.dirs;
      return;
    }
    ++went.files;
    // Another link keeps the data.
    if (st.st_nlink <= 1) {
      went.allocated += platform::allocated_size(st);
      went.logical += static_cast<std::uint64_t>(st.st_size);
    }
  };
  std::string first_error;
  auto note = [&](int err) {
    if (first_error.empty()) first_error = error_text(err);
  };

  std::vector<Frame> stack;
  auto enter = [&](int at, const std::string& child, const struct stat* want) -> bool {
    int fd = ::openat(at, child.c_str(), folder_flags);
    if (fd < 0) {
      note(errno);
      return false;
    }
    Frame f;
    f.fd = Fd(fd);
    f.name = child;
    if (::fstat(fd, &f.st) != 0) {
      note(errno);
      return false;
    }
    // What was opened must be what was looked at: a swap in between is left untouched.
    if (want && (f.st.st_dev != want->st_dev || f.st.st_ino != want->st_ino)) {
      note(ESTALE);
      return false;
    }
    int dup_fd = ::dup(fd);
    if (dup_fd < 0) {
      note(errno);
      return false;
    }
    f.dir = ::fdopendir(dup_fd);
    if (!f.dir) {
      note(errno);
      ::close(dup_fd);
      return false;
    }
    stack.push_back(std::move(f));
    return true;
  };

  // The folder itself may be where another file system is mounted: then nothing is entered.
  if (is_mount_root_at(parent_fd, name)) return fail(mount_text);
  if (!enter(parent_fd, name, &expected)) return fail(first_error);
  const dev_t device = expected.st_dev;

  while (!stack.empty()) {
    Frame& top = stack.back();
    errno = 0;
    dirent* e = ::readdir(top.dir);
    if (!e) {
      if (errno != 0) note(errno);
      std::string done_name = top.name;
      const struct stat done_st = top.st;
      ::closedir(top.dir);
      stack.pop_back();
      if (!stack.empty()) {
        if (::unlinkat(stack.back().fd.get(), done_name.c_str(), AT_REMOVEDIR) != 0) note(errno);
        else gone(done_st);
      }
      continue;
    }
    std::string child = e->d_name;
    if (child == "." || child == "..") continue;
    struct stat st {};
    if (::fstatat(top.fd.get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device || is_mount_root_at(top.fd.get(), child)) {
        // Another file system inside: stop at once, leaving it and what remains untouched.
        for (auto& f : stack) ::closedir(f.dir);
        return fail(mount_text);
      }
      enter(top.fd.get(), child, &st);
      continue;
    }
    if (::unlinkat(top.fd.get(), child.c_str(), 0) == 0) gone(st);
    else if (errno != ENOENT) note(errno);
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
  else gone(expected);
  if (!first_error.empty()) return fail(first_error);
  return ok();
}

}  // namespace zembrol::os
