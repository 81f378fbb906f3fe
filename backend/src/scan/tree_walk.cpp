#include "scan/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"

namespace zembrol::tree_walk {

namespace {

constexpr int open_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// No link followed, no automount triggered, no round trip to a network server for fresh values.
constexpr int entry_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
constexpr std::size_t listing_buffer = 32 * 1024;

// Descriptors kept open for folders whose subfolders are still to be opened, all walks together.
// Above the budget a folder's subfolders are opened by their full path instead.
std::atomic<long> open_folders{0};

std::uint64_t device_of(const struct statx& s) { return makedev(s.stx_dev_major, s.stx_dev_minor); }

Kind kind_of(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return Kind::file;
    case S_IFDIR: return Kind::folder;
    case S_IFLNK: return Kind::link;
    default: return Kind::other;
  }
}

Kind listed_kind(unsigned char type) {
  switch (type) {
    case DT_REG: return Kind::file;
    case DT_DIR: return Kind::folder;
    case DT_LNK: return Kind::link;
    case DT_UNKNOWN: return Kind::unknown;
    default: return Kind::other;
  }
}

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

namespace detail {

// One folder between its listing and the end of everything below it. Subfolders add their
// counters into it; the last one to finish completes it, so no thread ever waits for another.
// Only the name is kept, not the path: a chain of 10,000 folders waiting for their subfolders
// would otherwise hold 10,000 ever longer copies of the path. The counters follow the node in
// the same allocation.
struct Node {
  Node* parent = nullptr;
  std::string name;                // the root's whole path for the root
  std::uint64_t id = 0;            // unique within the walk, unlike an address that is reused
  std::uint64_t dev = 0, ino = 0;  // as the parent's listing read them
  std::uint32_t depth = 0;
  int fd = -1;  // open while subfolders still have to be opened relative to it
  std::atomic<std::uint32_t> openers{0};
  std::atomic<std::uint32_t> pending{0};

  std::atomic<std::uint64_t>* counters() { return reinterpret_cast<std::atomic<std::uint64_t>*>(this + 1); }

  static Node* make(unsigned counters) {
    void* raw = ::operator new(sizeof(Node) + counters * sizeof(std::atomic<std::uint64_t>));
    Node* n = new (raw) Node;
    for (unsigned i = 0; i < counters; ++i) new (n->counters() + i) std::atomic<std::uint64_t>(0);
    return n;
  }
  static void destroy(Node* n) {
    n->~Node();
    ::operator delete(n);
  }
};
static_assert(sizeof(Node) % alignof(std::atomic<std::uint64_t>) == 0);

// What one thread of the walk reuses from folder to folder.
struct Worker {
  Worker(Visitor* v, unsigned n, std::uint64_t index)
      : visitor(v), counters(n), next_id((index + 1) << 40), buf(listing_buffer) {}
  Visitor* visitor;
  unsigned counters;
  std::uint64_t next_id;
  std::vector<char> buf;
  // The last path built, and the folders it passes through by depth (their ids and where their
  // path ends in it): the next folder is most often a subfolder or the parent of the last one, so
  // its path costs one name, not the whole depth.
  std::string path;
  std::vector<std::pair<std::uint64_t, std::size_t>> along;
  std::vector<const Node*> chain;
  struct statx self {};
  std::vector<Node*> subs;
  std::uint64_t seed[max_counters] = {};
  // A sorted listing: the names one after the other, each ended by a NUL, and where each starts.
  std::string names;
  std::vector<std::pair<std::uint32_t, unsigned char>> order;

  // The folder's path, from the names of its ancestors, which live until it completes.
  void build_path(const Node* n) {
    chain.clear();
    const Node* at = n;
    while (at && !(at->depth < along.size() && along[at->depth].first == at->id)) {
      chain.push_back(at);
      at = at->parent;
    }
    if (at) {
      path.resize(along[at->depth].second);
      along.resize(at->depth + 1);
    } else {
      path.clear();
      along.clear();
    }
    for (std::size_t i = chain.size(); i-- > 0;) {
      if (!path.empty() && path.back() != '/') path.push_back('/');
      path.append(chain[i]->name);
      along.emplace_back(chain[i]->id, path.size());
    }
  }
};

class Engine {
 public:
  explicit Engine(const Options& o)
      : o_(o), counters_(std::min(o.counters, max_counters)), mask_(o.mask | STATX_TYPE | STATX_INO),
        budget_(os::descriptor_budget()) {}

  Outcome run(const std::filesystem::path& root, std::span<Visitor* const> visitors, bool threaded);

 private:
  bool cancel_set() const { return o_.cancel && o_.cancel->is_set(); }
  void work(Worker& w);
  Node* pop();
  void push(std::vector<Node*>& subs);
  void list(Node* n, Worker& w);
  bool read_entries(Folder& f, Worker& w, int fd);
  bool visit(Folder& f, Worker& w, int fd, const char* name, unsigned char type);
  void report(Folder& f, Worker& w, std::string_view name, int err);
  void complete(Node* n, Worker& w);
  void release(Node* parent);
  void drop(std::vector<Node*>& subs);
  void stop() {
    stopped_.store(true, std::memory_order_relaxed);
    aborted_.store(true, std::memory_order_relaxed);
  }
  void close_fd(int fd) {
    ::close(fd);
    open_folders.fetch_sub(1, std::memory_order_relaxed);
  }
  void maybe_tick();

  const Options& o_;
  const unsigned counters_;
  const unsigned mask_;
  const long budget_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> folders_{0};
  std::atomic<std::uint64_t> denied_{0};

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::vector<Node*> stack_;
  unsigned waiting_ = 0;
  bool done_ = false;

  bool ticks_between_folders_ = false;
  std::chrono::steady_clock::time_point last_tick_{};
};

Node* Engine::pop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stack_.empty()) {
      Node* n = stack_.back();
      stack_.pop_back();
      return n;
    }
    if (done_) return nullptr;
    ++waiting_;
    work_cv_.wait(lock);
    --waiting_;
  }
}

void Engine::push(std::vector<Node*>& subs) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    // Reversed, so that the first subfolder listed is the next one taken.
    stack_.insert(stack_.end(), subs.rbegin(), subs.rend());
    wake = waiting_ > 0;
  }
  if (wake) {
    if (subs.size() > 1) work_cv_.notify_all();
    else work_cv_.notify_one();
  }
  subs.clear();
}

void Engine::release(Node* p) {
  if (p->fd >= 0 && p->openers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close_fd(p->fd);
    p->fd = -1;
  }
}

void Engine::drop(std::vector<Node*>& subs) {
  for (Node* s : subs) Node::destroy(s);
  subs.clear();
}

void Engine::maybe_tick() {
  if (!ticks_between_folders_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - last_tick_ < o_.tick_every) return;
  last_tick_ = now;
  o_.tick();
}

void Engine::work(Worker& w) {
  while (Node* n = pop()) {
    if (aborted_.load(std::memory_order_relaxed) || cancel_set()) {
      // Every folder still queued completes at once, unlisted and unreported, so that
      // everything allocated is released and the walk ends.
      if (!stopped_.load(std::memory_order_relaxed)) cancelled_.store(true, std::memory_order_relaxed);
      aborted_.store(true, std::memory_order_relaxed);
      if (n->fd >= 0) close_fd(n->fd);  // the root, opened before the walk started
      n->fd = -1;
      if (n->parent) release(n->parent);
      complete(n, w);
      continue;
    }
    list(n, w);
    maybe_tick();
  }
}

void Engine::report(Folder& f, Worker& w, std::string_view name, int err) {
  if (aborted_.load(std::memory_order_relaxed)) return;
  denied_.fetch_add(1, std::memory_order_relaxed);
  w.visitor->denied(f, name, err);
}

void Engine::list(Node* n, Worker& w) {
  int fd, err = 0;
  if (!n->parent) {
    fd = n->fd;
    n->fd = -1;
  } else {
    Node* p = n->parent;
    if (p->fd >= 0) {
      fd = ::openat(p->fd, n->name.c_str(), open_flags);
    } else {
      w.build_path(n);
      fd = ::open(w.path.c_str(), open_flags);
    }
    err = errno;
    if (fd >= 0) open_folders.fetch_add(1, std::memory_order_relaxed);
    release(p);
  }
  if (fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask_, &w.self) != 0) {
    err = errno;
    close_fd(fd);
    fd = -1;
  }
  // Swapped for another folder (or covered by a mount) since the parent was listed.
  if (fd >= 0 && n->parent && (w.self.stx_ino != n->ino || device_of(w.self) != n->dev)) {
    err = ESTALE;
    close_fd(fd);
    fd = -1;
  }
  if (fd < 0) {
    Folder f(n, &w, -1);
    report(f, w, {}, err);
    complete(n, w);
    return;
  }

  bool go;
  {
    Folder f(n, &w, fd);
    const Step s = w.visitor->begin(f);
    if (s == Step::stop) stop();
    go = s == Step::enter;
    if (go) {
      folders_.fetch_add(1, std::memory_order_relaxed);
      go = read_entries(f, w, fd);
      if (go) {
        const Step l = w.visitor->listed(f);
        if (l == Step::stop) stop();
        if (l != Step::enter) drop(w.subs);
        go = l != Step::stop;
      }
    }
  }
  if (!go) drop(w.subs);
  if (w.subs.empty()) {
    close_fd(fd);
    complete(n, w);
    return;
  }
  n->pending.store(static_cast<std::uint32_t>(w.subs.size()), std::memory_order_relaxed);
  if (open_folders.load(std::memory_order_relaxed) <= budget_) {
    n->openers.store(static_cast<std::uint32_t>(w.subs.size()), std::memory_order_relaxed);
    n->fd = fd;
  } else {
    close_fd(fd);
  }
  // From here on the node belongs to whichever thread finishes its last subfolder.
  push(w.subs);
}

bool Engine::read_entries(Folder& f, Worker& w, int fd) {
  w.subs.clear();
  if (o_.sorted) {
    w.names.clear();
    w.order.clear();
  }
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, w.buf.data(), w.buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      report(f, w, {}, errno);  // the rest of the listing could not be read
      break;
    }
    if (got == 0) break;
    for (long off = 0; off < got;) {
      // glibc's dirent64 has the layout of the kernel's getdents64 records.
      auto* d = reinterpret_cast<const struct dirent64*>(w.buf.data() + off);
      off += d->d_reclen;
      if (dot_or_dotdot(d->d_name)) continue;
      if (o_.sorted) {
        w.order.emplace_back(static_cast<std::uint32_t>(w.names.size()), d->d_type);
        w.names.append(d->d_name);
        w.names.push_back('\0');
      } else if (!visit(f, w, fd, d->d_name, d->d_type)) {
        return false;
      }
    }
  }
  if (o_.sorted) {
    const char* base = w.names.data();
    std::sort(w.order.begin(), w.order.end(), [base](const auto& a, const auto& b) {
      return std::string_view(base + a.first) < std::string_view(base + b.first);
    });
    for (const auto& [at, type] : w.order)
      if (!visit(f, w, fd, w.names.data() + at, type)) return false;
  }
  return true;
}

bool Engine::visit(Folder& f, Worker& w, int fd, const char* name, unsigned char type) {
  const std::string_view view(name);
  if (!w.visitor->wanted(f, view, listed_kind(type))) return true;
  struct statx sx;
  if (::statx(fd, name, entry_flags, mask_, &sx) != 0) {
    if (errno != ENOENT) report(f, w, view, errno);  // ENOENT: removed since the listing
    return true;
  }
  const Kind kind = kind_of(sx.stx_mode);
  const bool mount = kind == Kind::folder && platform::is_mount_root(sx, &w.self);
  const bool enterable = kind == Kind::folder && !mount;
  if (enterable) std::fill(std::begin(w.seed), std::end(w.seed), 0);
  const Entry e(view, sx, kind, mount, enterable ? w.seed : nullptr);
  const Step s = w.visitor->entry(f, e);
  if (s == Step::stop) {
    stop();
    return false;
  }
  if (s == Step::enter && enterable) {
    Node* child = Node::make(counters_);
    child->parent = f.node_;
    child->id = ++w.next_id;
    child->name.assign(view);
    child->dev = device_of(sx);
    child->ino = sx.stx_ino;
    child->depth = f.node_->depth + 1;
    for (unsigned i = 0; i < counters_; ++i) child->counters()[i].store(w.seed[i], std::memory_order_relaxed);
    w.subs.push_back(child);
  }
  return true;
}

void Engine::complete(Node* n, Worker& w) {
  for (;;) {
    const bool keep = !aborted_.load(std::memory_order_relaxed);
    if (keep) {
      Folder f(n, &w, -1);
      w.visitor->done(f);
    }
    Node* p = n->parent;
    if (p && keep) {
      for (unsigned i = 0; i < counters_; ++i)
        p->counters()[i].fetch_add(n->counters()[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    Node::destroy(n);
    if (!p) {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      work_cv_.notify_all();
      done_cv_.notify_all();
      return;
    }
    if (p->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    n = p;
  }
}

Outcome Engine::run(const std::filesystem::path& root, std::span<Visitor* const> visitors, bool threaded) {
  Outcome out;
  if (visitors.empty()) {
    out.root_error = EINVAL;
    return out;
  }
  const int fd = ::open(root.c_str(), o_.follow_root_link ? open_flags & ~O_NOFOLLOW : open_flags);
  if (fd < 0) {
    out.root_error = errno;
    // A link to a folder is refused as not being a folder; it is refused as a link here.
    struct stat st;
    if (out.root_error == ENOTDIR && !o_.follow_root_link && ::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      out.root_error = ELOOP;
    return out;
  }
  open_folders.fetch_add(1, std::memory_order_relaxed);
  Node* top = Node::make(counters_);
  top->name = root.native();
  top->fd = fd;
  stack_.push_back(top);

  std::vector<std::unique_ptr<Worker>> workers;
  for (Visitor* v : visitors) workers.push_back(std::make_unique<Worker>(v, counters_, workers.size()));

  if (!threaded) {
    if (o_.tick) {
      o_.tick();
      ticks_between_folders_ = true;
      last_tick_ = std::chrono::steady_clock::now();
    }
    work(*workers.front());
  } else {
    std::vector<std::thread> pool;
    auto grow = [&](std::size_t total) {
      total = std::min(total, workers.size());
      while (pool.size() < total) {
        try {
          pool.emplace_back([this, w = workers[pool.size()].get()] { work(*w); });
        } catch (const std::system_error&) {
          return;
        }
      }
    };
    grow(o_.threads ? o_.threads : workers.size());
    if (o_.tick) o_.tick();
    if (o_.more) grow(o_.more());
    if (pool.empty()) {
      // No thread could be made: the calling thread walks.
      work(*workers.front());
    } else {
      std::unique_lock lock(mutex_);
      while (!done_) {
        if (!o_.tick) {
          done_cv_.wait(lock, [this] { return done_; });
          break;
        }
        // Woken at once when the walk ends, so that its end never waits for the next tick.
        if (done_cv_.wait_for(lock, o_.tick_every, [this] { return done_; })) break;
        lock.unlock();
        o_.tick();
        lock.lock();
      }
    }
    for (auto& t : pool) t.join();
  }
  out.cancelled = cancelled_.load();
  out.stopped = stopped_.load();
  out.folders = folders_.load();
  out.denied = denied_.load();
  return out;
}

}  // namespace detail

std::string_view Folder::name() const { return node_->name; }

const std::string& Folder::path() const {
  worker_->build_path(node_);
  return worker_->path;
}

std::string Folder::child(std::string_view name) const { return os::child_path(path(), name); }

unsigned Folder::depth() const { return node_->depth; }

const struct statx& Folder::meta() const { return worker_->self; }

void Folder::add(unsigned counter, std::uint64_t n) {
  if (counter < worker_->counters) node_->counters()[counter].fetch_add(n, std::memory_order_relaxed);
}

std::uint64_t Folder::total(unsigned counter) const {
  return counter < worker_->counters ? node_->counters()[counter].load(std::memory_order_relaxed) : 0;
}

Outcome walk(const std::filesystem::path& root, const Options& options, Visitor& visitor) {
  Visitor* one[] = {&visitor};
  return detail::Engine(options).run(root, one, false);
}

Outcome walk_parallel(const std::filesystem::path& root, const Options& options,
                      std::span<Visitor* const> visitors) {
  return detail::Engine(options).run(root, visitors, true);
}

Outcome each(const std::filesystem::path& root, const Options& options,
             const std::function<Step(Folder&, const Entry&)>& fn) {
  struct Each : Visitor {
    explicit Each(const std::function<Step(Folder&, const Entry&)>& f) : fn(f) {}
    Step entry(Folder& f, const Entry& e) override { return fn(f, e); }
    const std::function<Step(Folder&, const Entry&)>& fn;
  } visitor(fn);
  return walk(root, options, visitor);
}

}  // namespace zembrol::tree_walk
