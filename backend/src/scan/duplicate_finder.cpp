#include "scan/duplicate_finder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "platform/blake3_hash.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::duplicate_finder {

namespace {

constexpr std::uint64_t full_block = 1 << 20;
// Files up to this length are read whole by the quick comparison: its key covers only their
// first block, but the bytes read give their full checksum as well, so they are never read again.
constexpr std::uint64_t read_whole_below = 2 * quick_block;

// Build output, dependency stores, caches and application bundles: their copies are the tools'
// business, never the user's.
constexpr std::string_view skipped_names[] = {
    ".git",   "venv",   "Pods",    "dist",    ".venv",      ".next",       ".nuxt",        "build",        ".Trash",
    "target", "vendor", ".cache",  "bundles", ".gradle",    ".dart_tool",  "DerivedData",  "node_modules", "site-packages"};
constexpr std::string_view skipped_extensions[] = {"app", "bundle", "framework", "musiclibrary", "sparsebundle",
                                                   "photoslibrary"};

bool skipped_folder(std::string_view name) {
  for (auto n : skipped_names)
    if (n == name) return true;
  auto ext = filesystem_scanner::extension_of(name);
  if (ext.empty()) return false;
  for (auto e : skipped_extensions)
    if (e == ext) return true;
  return false;
}

// What the walk reads of every entry: no mode bits, owner or times but the modification time.
constexpr unsigned walk_mask = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;
// What a group's files are read again with, for their entries.
constexpr unsigned stat_mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;
constexpr int stat_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// One file found by the walk, with what the reading stages need to reach it cheaply.
struct Item {
  Candidate c;
  std::uint32_t folder = 0;   // index of its folder's path in Walked::folders
  std::uint32_t name_at = 0;  // where its name starts in c.path
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool linked = false;  // more than one name: the identity must be checked against the others
  const char* name() const { return c.path.c_str() + name_at; }
};

struct Walked {
  std::vector<Item> items;  // one per identity
  std::vector<std::string> folders;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
    return static_cast<std::size_t>(p.second * 0x9E3779B97F4A7C15ull ^ p.first);
  }
};

// One thread's share of the walk: every file it found, and the folders holding them. The lists
// are merged once at the end.
class WalkVisitor : public tree_walk::Visitor {
 public:
  explicit WalkVisitor(std::uint64_t min_size) : min_size_(min_size) {}

  std::vector<Item> items;
  std::vector<std::string> folders;

  tree_walk::Step begin(tree_walk::Folder&) override {
    has_files_ = false;
    return tree_walk::Step::enter;
  }

  // Links are never followed and other special files never compared: no metadata needed.
  bool wanted(tree_walk::Folder&, std::string_view name, tree_walk::Kind listed) override {
    if (listed == tree_walk::Kind::folder) return !skipped_folder(name);
    return listed == tree_walk::Kind::file || listed == tree_walk::Kind::unknown;
  }

  tree_walk::Step entry(tree_walk::Folder& f, const tree_walk::Entry& e) override {
    if (e.kind == tree_walk::Kind::folder) return skipped_folder(e.name) ? tree_walk::Step::skip : tree_walk::Step::enter;
    if (e.kind != tree_walk::Kind::file || e.meta.stx_size < min_size_) return tree_walk::Step::enter;
    if (!has_files_) {
      has_files_ = true;
      folder_index_ = static_cast<std::uint32_t>(folders.size());
      folders.push_back(f.path());
    }
    Item it;
    it.c.path = f.child(e.name);
    it.c.size = e.meta.stx_size;
    it.c.allocated = platform::allocated_size(e.meta);
    it.c.modified = static_cast<std::int64_t>(platform::mtime_secs(e.meta));
    it.folder = folder_index_;
    it.name_at = static_cast<std::uint32_t>(it.c.path.size() - e.name.size());
    auto [dev, ino] = platform::file_identity(e.meta);
    it.dev = dev;
    it.ino = ino;
    it.linked = e.meta.stx_nlink > 1;
    items.push_back(std::move(it));
    return tree_walk::Step::enter;
  }

 private:
  const std::uint64_t min_size_;
  bool has_files_ = false;
  std::uint32_t folder_index_ = 0;
};

// Lists everything below `root` with `first` threads, then as many more as `threads` gives (asked
// while the first ones already walk), at most `most`.
Walked walk(const std::filesystem::path& root, std::uint64_t min_size, const Cancel& cancel, unsigned first,
            unsigned most, const std::function<unsigned()>& threads) {
  std::vector<WalkVisitor> workers(std::max({1u, first, most}), WalkVisitor(min_size));
  tree_walk::Options o;
  o.cancel = &cancel;
  o.mask = walk_mask;
  o.threads = std::max(1u, first);
  o.more = threads;
  tree_walk::walk_parallel(root, o, workers);

  Walked out;
  std::size_t items = 0, folders = 0;
  for (const auto& w : workers) {
    items += w.items.size();
    folders += w.folders.size();
  }
  out.items.reserve(items);
  out.folders.reserve(folders);
  // The first name met of a file with several stands for all of them.
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen;
  for (auto& w : workers) {
    const auto base = static_cast<std::uint32_t>(out.folders.size());
    for (auto& f : w.folders) out.folders.push_back(std::move(f));
    for (auto& it : w.items) {
      if (it.linked && !seen.insert({it.dev, it.ino}).second) continue;
      it.folder += base;
      out.items.push_back(std::move(it));
    }
  }
  return out;
}

// Opens a file for reading. The access time is left alone where the system allows it (the
// owner's files); a link at the end is never followed; a file swapped for a pipe since the walk
// does not block the job.
int open_for_reading(int dir_fd, const char* name) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::openat(dir_fd, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(dir_fd, name, flags);
  return fd;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// One buffer per reading thread, large enough for a block of the full checksums and for a whole
// file read by the quick comparison.
std::uint8_t* thread_buffer() {
  thread_local std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[full_block]);
  return buf.get();
}

// Reads from `at` until `len` bytes are in or the file ends; the bytes read. A read that stops
// short once at least `enough` bytes are in is taken as the end of the file, which spares the
// extra call that would only confirm it. -1 on a failure.
long read_from(int fd, std::uint8_t* out, std::size_t len, std::uint64_t at, std::size_t enough) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got >= enough) break;
  }
  return static_cast<long>(got);
}

// The quick comparison's key of one file, and for a file read whole its full checksum too.
struct Keys {
  Digest quick{};
  Digest full{};
  enum : std::uint8_t { none, quick_only, both } state = none;
};

bool quick_keys(int fd, std::uint64_t size, Keys& out) {
  std::uint8_t* buf = thread_buffer();
  const std::size_t head = static_cast<std::size_t>(std::min(size, quick_block));
  if (size <= read_whole_below) {
    // One byte more than the walk saw, to learn in the same call whether the file still ends there.
    const auto len = static_cast<std::size_t>(size);
    long got = read_from(fd, buf, len + 1, 0, len);
    if (got < 0 || static_cast<std::size_t>(got) < len) return false;
    blake3::Hasher h;
    h.update(buf, head);
    out.quick = h.finalize();
    out.state = Keys::quick_only;
    if (static_cast<std::size_t>(got) == len) {
      if (len > head) h.update(buf + head, len - head);
      out.full = len > head ? h.finalize() : out.quick;
      out.state = Keys::both;
    }
    return true;
  }
  // Only the two ends are wanted: no read-ahead into the middle.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (read_from(fd, buf, head, 0, head) != static_cast<long>(head)) return false;
  if (read_from(fd, buf + head, quick_block, size - quick_block, quick_block) != static_cast<long>(quick_block))
    return false;
  out.quick = blake3::hash(buf, head + quick_block);
  out.state = Keys::quick_only;
  return true;
}

std::optional<Digest> hash_whole(int fd, const Cancel& cancel, std::atomic<std::uint64_t>& counter) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint8_t* buf = thread_buffer();
  blake3::Hasher hasher;
  for (;;) {
    if (cancel.is_set()) return std::nullopt;
    ssize_t n = ::read(fd, buf, full_block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return hasher.finalize();
    hasher.update(buf, static_cast<std::size_t>(n));
    counter.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  }
}

std::optional<Digest> full_hash_of(const std::string& path, const Cancel& cancel, std::atomic<std::uint64_t>& counter) {
  Fd fd(open_for_reading(AT_FDCWD, path.c_str()));
  if (!fd.ok()) return std::nullopt;
  return hash_whole(fd.get(), cancel, counter);
}

std::string hex16(const Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// Files (indices of Walked::items) that share every key so far, with the last key they share.
struct Bunch {
  Digest key{};
  std::vector<std::uint32_t> files;
};

// Splits every bunch by a key already computed per file (nothing: the file leaves). Sub-bunches
// of one file leave.
template <class KeyOf>
std::vector<Bunch> split(const std::vector<Bunch>& bunches, KeyOf key_of) {
  std::vector<Bunch> out;
  std::vector<std::pair<Digest, std::uint32_t>> keyed;
  for (const auto& b : bunches) {
    keyed.clear();
    for (auto f : b.files)
      if (const Digest* k = key_of(f)) keyed.emplace_back(*k, f);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t a = 0; a < keyed.size();) {
      std::size_t e = a + 1;
      while (e < keyed.size() && keyed[e].first == keyed[a].first) ++e;
      if (e - a >= 2) {
        Bunch sub;
        sub.key = keyed[a].first;
        for (std::size_t k = a; k < e; ++k) sub.files.push_back(keyed[k].second);
        out.push_back(std::move(sub));
      }
      a = e;
    }
  }
  return out;
}

// The files of the bunches in the order that reads them fastest: folder by folder and, within a
// folder, by inode, which on most file systems follows the order of the data on disk.
std::vector<std::uint32_t> disk_order(const std::vector<Bunch>& bunches, const std::vector<Item>& items) {
  std::vector<std::uint32_t> out;
  for (const auto& b : bunches) out.insert(out.end(), b.files.begin(), b.files.end());
  std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Item& x = items[a];
    const Item& y = items[b];
    if (x.folder != y.folder) return x.folder < y.folder;
    return x.ino < y.ino;
  });
  return out;
}

// An empty folder would be a prefix of every path: it stands for a folder the system did not name.
bool lies_under(std::string_view path, const std::filesystem::path& folder) {
  return !folder.empty() && paths::starts_with(path, std::string_view(folder.native()));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string text_of(const std::string& path) { return os::utf8_lossy(path); }

// The entry of a file of a group, from its metadata read again now; nothing when it is gone.
std::optional<Entry> entry_now(const std::string& path, const Roots& roots) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), stat_flags, stat_mask, &st) != 0) return std::nullopt;
  return storage_analyzer::entry_for(path, st, nullptr, roots);
}

std::string phase_finding() { return i18n::t("Recherche des fichiers", "Finding files"); }
std::string phase_quick() { return i18n::t("Comparaison rapide", "Quick comparison"); }
std::string phase_full() { return i18n::t("Empreintes complètes", "Full checksums"); }

// Shows the hashed-bytes counter while the full-checksum stage runs: once at once, on the caller's
// thread (so the stage always shows, even with nothing to hash), then every 300 ms until stopped.
class ProgressThread {
 public:
  ProgressThread(const Emit& emit, const std::atomic<std::uint64_t>& counter, std::uint64_t total) {
    emit(Progress{phase_full(), counter.load(), total});
    thread_ = std::thread([this, &emit, &counter, total] {
      std::unique_lock lock(mutex_);
      while (!wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stop_; })) {
        lock.unlock();
        emit(Progress{phase_full(), counter.load(), total});
        lock.lock();
      }
    });
  }
  ~ProgressThread() { stop(); }
  ProgressThread(const ProgressThread&) = delete;
  ProgressThread& operator=(const ProgressThread&) = delete;

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace

Json to_json(const DupEvent& event) {
  Json j = Json::object();
  if (const auto* p = std::get_if<Progress>(&event)) {
    j["kind"] = "progress";
    j["phase"] = p->phase;
    j["done"] = p->done;
    j["total"] = p->total;
    return j;
  }
  const auto& f = std::get<Finished>(event);
  j["kind"] = "done";
  Json groups = Json::array();
  for (const auto& g : f.groups) {
    Json o = Json::object();
    o["hash"] = g.hash;
    o["size"] = g.size;
    Json files = Json::array();
    for (const auto& e : g.files) files.push_back(storage_analyzer::to_json(e));
    o["files"] = std::move(files);
    o["keep"] = g.keep;
    o["wasted"] = g.wasted;
    groups.push_back(std::move(o));
  }
  j["groups"] = std::move(groups);
  j["wastedBytes"] = f.wasted_bytes;
  j["filesCompared"] = f.files_compared;
  j["truncated"] = f.truncated;
  return j;
}

std::optional<Digest> quick_hash(const std::filesystem::path& path, std::uint64_t size) {
  Fd fd(open_for_reading(AT_FDCWD, path.c_str()));
  if (!fd.ok()) return std::nullopt;
  Keys keys;
  if (!quick_keys(fd.get(), size, keys)) return std::nullopt;
  return keys.quick;
}

std::optional<Digest> full_hash(const std::filesystem::path& path, const Cancel& cancel,
                                std::atomic<std::uint64_t>& counter) {
  return full_hash_of(path.string(), cancel, counter);
}

std::uint32_t keep_score(const std::filesystem::path& path, const Roots& roots) {
  std::uint32_t score = 0;
  std::string text = path.string();
  auto cache = platform::layout(roots.home, roots.os).first;
  if (lies_under(text, cache)) score += 8;
  if (roots.user_dirs.size() > 0 && lies_under(text, roots.user_dirs[0])) score += 4;
  if (roots.user_dirs.size() > 1 && lies_under(text, roots.user_dirs[1])) score += 2;
  std::string lower = lower_ascii(text);
  for (std::string_view mark : {"copie", "copy", " (1)", " (2)", " 2."})
    if (lower.find(mark) != std::string::npos) {
      score += 3;
      break;
    }
  return score;
}

// The kept file is hashed again and must still give the group's hash: its copies are offered for
// removal on the strength of it, so a kept file that changed since drops the whole group.
namespace {

struct Keyed {
  std::uint32_t score;
  std::int64_t modified;
  std::size_t length;
  const Candidate* c;
};

// The members in keep order: fewest penalty points, then oldest, then shortest path.
std::vector<Keyed> keep_order(const std::vector<const Candidate*>& members, const Roots& roots) {
  std::vector<Keyed> keyed;
  keyed.reserve(members.size());
  for (const auto* c : members) keyed.push_back(Keyed{keep_score(c->path, roots), c->modified, c->path.size(), c});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.length < b.length;
  });
  return keyed;
}

}  // namespace

std::optional<Group> build_group(const std::vector<const Candidate*>& members, const Digest& key, const Roots& roots,
                                 const Cancel& cancel) {
  if (members.empty()) return std::nullopt;
  const auto keyed = keep_order(members, roots);
  const Candidate& kept = *keyed.front().c;
  std::atomic<std::uint64_t> unread{0};
  auto again = full_hash_of(kept.path, cancel, unread);
  if (!again || *again != key) return std::nullopt;
  Group g;
  g.hash = hex16(*again);
  g.size = kept.size;
  g.keep = text_of(kept.path);
  for (std::size_t k = 1; k < keyed.size(); ++k) g.wasted += keyed[k].c->allocated;
  for (const auto& k : keyed)
    if (auto e = entry_now(k.c->path, roots)) g.files.push_back(std::move(*e));
  return g;
}

namespace {

// The quick comparison, the full checksums and the groups, largest `wasted` first and no more
// than `wanted` of them (more exist when there are that many), on the current worker pool.
// `few_readers`: the pool was cut down for a rotating disk, where the order of reads matters more
// than keeping every reader busy.
std::optional<std::vector<Group>> compare(Walked& walked, bool few_readers, std::size_t wanted, const Roots& roots,
                                          const Cancel& cancel, const Emit& emit) {
  auto& items = walked.items;
  std::vector<std::uint32_t> by_size(items.size());
  for (std::uint32_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
  std::sort(by_size.begin(), by_size.end(), [&](std::uint32_t a, std::uint32_t b) {
    return items[a].c.size < items[b].c.size;
  });
  std::vector<Bunch> bunches;
  std::uint64_t compared = 0;
  for (std::size_t a = 0; a < by_size.size();) {
    std::size_t e = a + 1;
    while (e < by_size.size() && items[by_size[e]].c.size == items[by_size[a]].c.size) ++e;
    if (e - a >= 2) {
      compared += e - a;
      bunches.push_back(Bunch{{}, std::vector<std::uint32_t>(by_size.begin() + a, by_size.begin() + e)});
    }
    a = e;
  }
  by_size = {};
  emit(Progress{phase_quick(), 0, compared});

  // Every file of every bunch is one unit of work: one large set of same-size files spreads over
  // the pool like many small ones. Neighbours on disk are read by one worker, through one
  // descriptor of their folder.
  std::vector<Keys> keys(items.size());
  {
    auto order = disk_order(bunches, items);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), 32), [&](const auto& r) {
      int dir = -1;
      std::uint32_t dir_of = ~0u;
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        if (cancel.is_set()) break;
        const Item& it = items[order[i]];
        if (it.folder != dir_of) {
          if (dir >= 0) ::close(dir);
          dir_of = it.folder;
          dir = ::open(walked.folders[dir_of].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        Fd fd(dir >= 0 ? open_for_reading(dir, it.name()) : open_for_reading(AT_FDCWD, it.c.path.c_str()));
        if (!fd.ok()) continue;
        Keys& k = keys[order[i]];
        if (!quick_keys(fd.get(), it.c.size, k)) k.state = Keys::none;
      }
      if (dir >= 0) ::close(dir);
    });
  }
  if (cancel.is_set()) return std::nullopt;
  bunches = split(bunches, [&](std::uint32_t f) -> const Digest* {
    return keys[f].state == Keys::none ? nullptr : &keys[f].quick;
  });

  std::uint64_t total = 0;
  for (const auto& b : bunches)
    for (auto f : b.files) total += items[f].c.size;
  std::atomic<std::uint64_t> hashed{0};
  {
    ProgressThread progress(emit, hashed, total);
    std::vector<std::uint32_t> order;
    for (const auto& b : bunches)
      for (auto f : b.files) {
        // Read whole by the quick comparison already.
        if (keys[f].state == Keys::both) hashed.fetch_add(items[f].c.size, std::memory_order_relaxed);
        else order.push_back(f);
      }
    if (few_readers) {
      order = disk_order({Bunch{{}, std::move(order)}}, items);
    } else {
      // Largest first, so that no worker is left with one long file at the end.
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return items[a].c.size > items[b].c.size;
      });
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), 1), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        Keys& k = keys[order[i]];
        auto digest = full_hash_of(items[order[i]].c.path, cancel, hashed);
        if (digest) {
          k.full = *digest;
          k.state = Keys::both;
        } else {
          k.state = Keys::none;
        }
      }
    });
  }
  if (cancel.is_set()) return std::nullopt;
  bunches = split(bunches, [&](std::uint32_t f) -> const Digest* {
    return keys[f].state == Keys::both ? &keys[f].full : nullptr;
  });

  // What each group frees is known before it is built, the keep order needing no reading, so
  // only the groups that can make the result are built: the largest first, in parallel, until
  // `wanted` of them stand (a group whose kept file changed does not).
  std::vector<std::vector<const Candidate*>> members(bunches.size());
  std::vector<std::pair<std::uint64_t, std::size_t>> planned;
  planned.reserve(bunches.size());
  for (std::size_t gi = 0; gi < bunches.size(); ++gi) {
    for (auto f : bunches[gi].files) members[gi].push_back(&items[f].c);
    const auto keyed = keep_order(members[gi], roots);
    std::uint64_t wasted = 0;
    for (std::size_t k = 1; k < keyed.size(); ++k) wasted += keyed[k].c->allocated;
    planned.emplace_back(wasted, gi);
  }
  std::stable_sort(planned.begin(), planned.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Group> groups;
  for (std::size_t next = 0; next < planned.size() && groups.size() < wanted;) {
    const std::size_t take = std::min(planned.size() - next, wanted - groups.size());
    std::vector<std::optional<Group>> built(take);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, take, 1), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        if (cancel.is_set()) return;
        const std::size_t gi = planned[next + i].second;
        built[i] = build_group(members[gi], bunches[gi].key, roots, cancel);
      }
    });
    if (cancel.is_set()) return std::nullopt;
    for (auto& g : built)
      if (g) groups.push_back(std::move(*g));
    next += take;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.wasted > b.wasted; });
  return groups;
}

// The whole search, at most `wanted` groups. The walk starts with `first` workers and grows to
// `threads()` (at most `most`) as soon as that is known; the reading stages run on a pool of
// `threads()` when `own_pool`, else on the current one.
std::optional<Found> find(const std::filesystem::path& root, std::uint64_t min_size, const Roots& roots,
                          const Cancel& cancel, const Emit& emit, unsigned first, unsigned most,
                          const std::function<unsigned()>& threads, bool own_pool, std::size_t wanted) {
  emit(Progress{phase_finding(), 0, 0});
  // The root is walked whatever it is, as long as it is a real folder.
  Walked walked = walk(root, min_size == 0 ? 1 : min_size, cancel, first, most, threads);
  Found found;
  found.files = walked.items.size();
  if (cancel.is_set()) return std::nullopt;

  const unsigned n = threads();
  std::optional<std::vector<Group>> groups;
  if (own_pool) {
    tbb::task_arena arena(static_cast<int>(n));
    arena.execute([&] { groups = compare(walked, n <= 2, wanted, roots, cancel, emit); });
  } else {
    groups = compare(walked, n <= 2, wanted, roots, cancel, emit);
  }
  if (!groups) return std::nullopt;
  found.groups = std::move(*groups);
  return found;
}

}  // namespace

std::optional<Found> search(const std::filesystem::path& root, std::uint64_t min_size, const Roots& roots,
                            const Cancel& cancel, const Emit& emit) {
  const auto n = static_cast<unsigned>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return find(root, min_size, roots, cancel, emit, n, n, [n] { return n; }, false, SIZE_MAX);
}

void run(const std::filesystem::path& root, std::uint64_t min_size, const Cancel& cancel, const Roots& roots,
         const Emit& emit) {
  unsigned p = std::thread::hardware_concurrency();
  if (p == 0) p = 2;
  const unsigned by_cpu = std::min<unsigned>(p - 1 >= 3 ? p - 1 : 2, 8);
  // The disk type is probed while the walk already runs on the two workers a rotating disk
  // allows; the others join as soon as the answer comes.
  std::future<unsigned> probe;
  try {
    probe = std::async(std::launch::async, [root] { return platform::io_threads(root); });
  } catch (const std::system_error&) {
  }
  unsigned n = 0;
  auto threads = [&] {
    if (n == 0) n = std::min(by_cpu, probe.valid() ? probe.get() : platform::io_threads(root));
    return n;
  };
  auto found = find(root, min_size, roots, cancel, emit, std::min(2u, by_cpu), by_cpu, threads, true, max_groups + 1);
  if (!found) return;
  Finished done;
  done.files_compared = found->files;
  done.truncated = found->groups.size() > max_groups;
  if (done.truncated) found->groups.resize(max_groups);
  for (const auto& g : found->groups) done.wasted_bytes += g.wasted;
  done.groups = std::move(found->groups);
  emit(done);
}

}  // namespace zembrol::duplicate_finder
