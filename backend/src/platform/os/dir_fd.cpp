#include "platform/os/dir_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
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

long descriptor_budget() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 512;
  return std::max<long>(16, static_cast<long>(rl.rlim_cur) / 4);
}

namespace {

// One folder being emptied. Near the top of the tree it stays open and is read as it goes; below
// the descriptor budget it is parked: its remaining names are read into `pending` and its
// descriptors closed, to be reopened through ".." from the child and checked against `st`.
struct Frame {
  Fd fd;
  DIR* dir = nullptr;
  bool parked = false;
  std::vector<std::string> pending;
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

  // Two descriptors per open folder (its own and the listing's).
  const std::size_t kept_open = static_cast<std::size_t>(descriptor_budget() / 2);
  std::vector<Frame> stack;
  auto close_all = [&] {
    for (auto& f : stack)
      if (f.dir) ::closedir(f.dir);
    stack.clear();
  };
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
  // The next name of a folder, or nothing once it is read to its end.
  auto next_name = [&](Frame& f) -> std::optional<std::string> {
    if (f.parked) {
      if (f.pending.empty()) return std::nullopt;
      std::string n = std::move(f.pending.back());
      f.pending.pop_back();
      return n;
    }
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(f.dir);
      if (!e) {
        if (errno != 0) note(errno);
        return std::nullopt;
      }
      std::string n = e->d_name;
      if (n != "." && n != "..") return n;
    }
  };
  auto park = [&](Frame& f) {
    if (!f.parked) {
      while (auto n = next_name(f)) f.pending.push_back(std::move(*n));
      ::closedir(f.dir);
      f.dir = nullptr;
      f.parked = true;
    }
    f.fd = Fd();
  };
  // Reopens a parked folder from its child: it must still be the folder that was entered, or
  // the tree was moved meanwhile and nothing more is removed.
  auto reopen = [&](Frame& f, int child_fd) -> bool {
    int fd = ::openat(child_fd, "..", folder_flags);
    if (fd < 0) {
      note(errno);
      return false;
    }
    Fd up(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != f.st.st_dev || st.st_ino != f.st.st_ino) {
      note(ESTALE);
      return false;
    }
    f.fd = std::move(up);
    return true;
  };

  // The folder itself may be where another file system is mounted: then nothing is entered.
  if (is_mount_root_at(parent_fd, name)) return fail(mount_text);
  if (!enter(parent_fd, name, &expected)) return fail(first_error);
  const dev_t device = expected.st_dev;

  while (!stack.empty()) {
    Frame& top = stack.back();
    auto child = next_name(top);
    if (!child) {
      Frame done = std::move(top);
      stack.pop_back();
      if (!stack.empty()) {
        Frame& up = stack.back();
        if (!up.fd && !reopen(up, done.fd.get())) {
          if (done.dir) ::closedir(done.dir);
          close_all();
          return fail(first_error);
        }
        if (::unlinkat(up.fd.get(), done.name.c_str(), AT_REMOVEDIR) != 0) note(errno);
        else gone(done.st);
      }
      if (done.dir) ::closedir(done.dir);
      continue;
    }
    struct stat st {};
    if (::fstatat(top.fd.get(), child->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device || is_mount_root_at(top.fd.get(), *child)) {
        // Another file system inside: stop at once, leaving it and what remains untouched.
        close_all();
        return fail(mount_text);
      }
      if (enter(top.fd.get(), *child, &st) && stack.size() > kept_open) park(stack[stack.size() - 2]);
      continue;
    }
    if (::unlinkat(top.fd.get(), child->c_str(), 0) == 0) gone(st);
    else if (errno != ENOENT) note(errno);
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
  else gone(expected);
  if (!first_error.empty()) return fail(first_error);
  return ok();
}

}  // namespace zembrol::os
