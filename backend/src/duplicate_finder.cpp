/*
 * Finds files with identical content under one root and reports them as groups, each with one copy
 * to keep. A parallel walk collects regular files at or above the minimum size, one per
 * device-and-inode identity. Files are then bunched by size and split twice: first by a quick hash
 * of head and tail, then by a full BLAKE3 hash, each stage spread over all files of all bunches at
 * once. Each surviving bunch becomes a group whose kept file is chosen by score and hashed again;
 * groups are sorted by wasted bytes, capped at max_groups, and sent through the emit callback
 * after progress events. A search cancelled at any of its checks emits no result.
 */
#include "duplicate_finder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>

#include "blake3_hash.hpp"
#include "filesystem_scanner.hpp"
#include "i18n.hpp"
#include "os/text.hpp"
#include "platform.hpp"

namespace zembrol::duplicate_finder {

namespace {

// Read size of a full hash: 1 MiB per read call.
constexpr std::uint64_t full_block = 1 << 20;

// Build output, dependency stores, caches and application bundles: their copies are the tools'
// business, never the user's.
constexpr std::string_view skipped_names[] = {
    ".git",   "venv",   "Pods",    "dist",    ".venv",      ".next",       ".nuxt",        "build",        ".Trash",
    "target", "vendor", ".cache",  "bundles", ".gradle",    ".dart_tool",  "DerivedData",  "node_modules", "site-packages"};
// Compared with what extension_of gives for a folder's name; matches here, as for names, are exact
// and case-sensitive.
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


// Two paths with the same device and inode are hard links to one file, so they are counted once.
struct Identity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const Identity&) const = default;
};

struct IdentityHash {
  // Scales the inode by a fixed odd constant to spread neighbouring inodes, then mixes in the
  // device with xor.
  std::size_t operator()(const Identity& id) const noexcept { return id.ino * 0x9E3779B97F4A7C15ull ^ id.dev; }
};

// Shared by every walking task; `lock` guards `files`.
struct Table {
  std::mutex lock;
  std::unordered_map<Identity, Candidate, IdentityHash> files;
};

// A folder's path, with the metadata read when its parent listed it.
struct Folder {
  std::string path;
  struct statx meta {};  // as listed: a folder swapped for another since is not read
};


// Adds a slash only when the folder doesn't end with one, so join("/", "a") is "/a" and join("",
// "a") is also "/a".
std::string join(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

constexpr unsigned stat_mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;
// Links are never followed and automounts are never triggered by a metadata read.
constexpr int stat_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// Lists one folder: files at or above the minimum size go to the table (one lock per folder),
// subfolders to be walked are returned through `more`.
void walk_folder(const Folder& folder, std::uint64_t min_size, Table& table, const Cancel& cancel,
                 std::vector<Folder>& more) {
  if (cancel.is_set()) return;
  // O_NOFOLLOW makes a folder that has been replaced by a symlink fail to open.
  int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct statx self {};
  // The opened folder must have the inode and device recorded at listing; otherwise the path now
  // names another folder, which is left unread.
  if (::statx(fd, "", AT_EMPTY_PATH, stat_mask, &self) != 0 || self.stx_ino != folder.meta.stx_ino ||
      self.stx_dev_major != folder.meta.stx_dev_major || self.stx_dev_minor != folder.meta.stx_dev_minor) {
    ::close(fd);
    return;
  }
  std::vector<std::pair<Identity, Candidate>> found;
  // A 32 KiB buffer of raw records, aligned so the record fields can be read in place.
  alignas(8) char buf[32768];
  for (;;) {
    // getdents64 returns 0 at the end and a negative value on error; both stop the listing,
    // keeping whatever entries were found so far.
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // The kernel's linux_dirent64 record: each record is d_reclen bytes long, and d_name ends
      // with a NUL.
      struct Dirent {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
      };
      auto* d = reinterpret_cast<Dirent*>(buf + off);
      off += d->d_reclen;
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      // Links are never followed, so they need no metadata read at all.
      if (d->d_type == DT_LNK) continue;
      // Known folder names are skipped before any metadata read.
      if (d->d_type == DT_DIR && skipped_folder(name)) continue;
      // Sockets, devices and pipes are dropped. DT_UNKNOWN comes from file systems that report no
      // type, and statx settles it.
      if (d->d_type != DT_DIR && d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;
      struct statx st {};
      // Read relative to the open folder, so the lookup stays inside the folder that was checked.
      if (::statx(fd, d->d_name, stat_flags, stat_mask, &st) != 0) continue;
      if (S_ISDIR(st.stx_mode)) {
        // A folder of unknown type gets its name check only here, once statx has shown it to be a
        // folder.
        if (d->d_type == DT_UNKNOWN && skipped_folder(name)) continue;
        // Folders that is_mount_root judges to be mount roots, against the parent's metadata, are
        // not walked.
        if (platform::is_mount_root(st, &self)) continue;
        more.push_back(Folder{join(folder.path, name), st});
        continue;
      }
      // search never passes a minimum below 1, so empty files never become candidates.
      if (!S_ISREG(st.stx_mode) || st.stx_size < min_size) continue;
      Candidate c;
      c.path = join(folder.path, name);
      c.size = st.stx_size;
      // The allocated size, not the length, is what a group counts as wasted.
      c.allocated = platform::allocated_size(st);
      c.modified = static_cast<std::int64_t>(platform::mtime_secs(st));
      auto [dev, ino] = platform::file_identity(st);
      found.emplace_back(Identity{dev, ino}, std::move(c));
    }
  }
  ::close(fd);
  if (found.empty()) return;
  // The lock is taken once per folder that found files, not once per file.
  std::lock_guard lock(table.lock);
  // The first path inserted for an identity stands for all its hard links.
  for (auto& [id, c] : found) table.files.try_emplace(id, std::move(c));
}

// The root is walked whatever it is, as long as it is a real folder.
std::vector<Candidate> collect(const std::filesystem::path& root, std::uint64_t min_size, const Cancel& cancel) {
  Table table;
  struct statx st {};
  std::string root_text = root.string();
  // With stat_flags, a root that is a symlink is not a folder, and nothing is walked.
  if (::statx(AT_FDCWD, root_text.c_str(), stat_flags, stat_mask, &st) == 0 && S_ISDIR(st.stx_mode)) {
    std::vector<Folder> start{Folder{root_text, st}};
    // Each folder task feeds its subfolders back, so the walk spreads over the arena's threads
    // until no folder is left.
    tbb::parallel_for_each(start.begin(), start.end(), [&](const Folder& f, tbb::feeder<Folder>& feeder) {
      std::vector<Folder> more;
      walk_folder(f, min_size, table, cancel, more);
      for (auto& m : more) feeder.add(std::move(m));
    });
  }
  std::vector<Candidate> out;
  out.reserve(table.files.size());
  // Candidates come out in hash-map order, not path order.
  for (auto& [id, c] : table.files) out.push_back(std::move(c));
  return out;
}

// Owns a read-only descriptor and closes it on destruction; O_NOFOLLOW makes a path that has
// become a symlink fail.
class Fd {
 public:
  explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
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

// Reads exactly `len` bytes at `at`; false when the file ends or fails first.
bool read_exact(int fd, std::uint8_t* out, std::size_t len, std::uint64_t at) {
  // pread may return fewer bytes than asked, so it loops. EINTR is retried, while end of file (0)
  // or an error gives false; a file that shrank below its listed size fails here.
  while (len > 0) {
    ssize_t n = ::pread(fd, out, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    len -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<Digest> quick_hash_of(const std::string& path, std::uint64_t size) {
  Fd fd(path);
  if (!fd.ok()) return std::nullopt;
  // Each thread allocates the buffer once and reuses it for every file it hashes.
  thread_local std::vector<std::uint8_t> buf(2 * quick_block);
  std::size_t head = static_cast<std::size_t>(std::min(size, quick_block));
  if (!read_exact(fd.get(), buf.data(), head, 0)) return std::nullopt;
  std::size_t len = head;
  if (size > 2 * quick_block) {
    if (!read_exact(fd.get(), buf.data() + head, quick_block, size - quick_block)) return std::nullopt;
    len += quick_block;
  }
  return blake3::hash(buf.data(), len);
}

// Hashes the whole file 1 MiB at a time, adding every block's length to `counter` for progress.
// Cancellation is checked before each read and gives nothing.
std::optional<Digest> full_hash_of(const std::string& path, const Cancel& cancel, std::atomic<std::uint64_t>& counter) {
  Fd fd(path);
  if (!fd.ok()) return std::nullopt;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local std::vector<std::uint8_t> buf(full_block);
  blake3::Hasher hasher;
  for (;;) {
    if (cancel.is_set()) return std::nullopt;
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The digest covers what is present at read time, whatever the listed size.
    if (n == 0) return hasher.finalize();
    hasher.update(buf.data(), static_cast<std::size_t>(n));
    counter.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  }
}

// The first 8 digest bytes as 16 lowercase hex digits, high nibble first: byte 0xA5 gives "a5".
std::string hex16(const Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// Files that share every key so far, with the last key they share.
struct Bunch {
  // Size bunches start with a default key that regroup never reads.
  Digest key{};
  std::vector<const Candidate*> files;
};

// Splits every bunch by a per-file key computed in parallel over all files of all bunches, so
// that one large set of same-size files is spread over the pool like many small ones. Files
// without a key leave; sub-bunches of one file leave.
template <class KeyFn>
std::vector<Bunch> regroup(const std::vector<Bunch>& bunches, KeyFn key_of) {
  // Files are flattened in bunch order, so the files of one bunch stay contiguous.
  std::vector<std::pair<std::size_t, const Candidate*>> work;
  for (std::size_t g = 0; g < bunches.size(); ++g)
    for (const auto* c : bunches[g].files) work.emplace_back(g, c);
  std::vector<std::optional<Digest>> keys(work.size());
  // A grain of 1 lets each file be its own task, so one slow file doesn't hold up the others.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, work.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) keys[i] = key_of(*work[i].second);
  });
  std::vector<Bunch> out;
  std::vector<std::pair<Digest, const Candidate*>> keyed;
  // Keys are compared only within a bunch, so files of different sizes never merge even when their
  // keys are equal.
  for (std::size_t i = 0; i < work.size();) {
    std::size_t g = work[i].first;
    keyed.clear();
    for (; i < work.size() && work[i].first == g; ++i)
      if (keys[i]) keyed.emplace_back(*keys[i], work[i].second);
    // The stable sort brings equal keys together and keeps their order of listing.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t a = 0; a < keyed.size();) {
      std::size_t b = a + 1;
      while (b < keyed.size() && keyed[b].first == keyed[a].first) ++b;
      // Within one bunch, keys A, B, A and none give one sub-bunch {A, A}; the file keyed B and
      // the file with no key leave.
      if (b - a >= 2) {
        Bunch sub;
        sub.key = keyed[a].first;
        for (std::size_t k = a; k < b; ++k) sub.files.push_back(keyed[k].second);
        out.push_back(std::move(sub));
      }
      a = b;
    }
  }
  return out;
}

// An empty folder would be a prefix of every path: it stands for a folder the system did not name.
bool lies_under(std::string_view path, const std::filesystem::path& folder) {
  return !folder.empty() && paths::starts_with(path, std::string_view(folder.native()));
}


// Only A to Z are changed, so UTF-8 bytes pass through untouched.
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
  // Same flags as the walk: a path that is now a symlink is described as the link itself.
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
  // The first event is sent on the caller's thread, before the thread starts.
  ProgressThread(const Emit& emit, const std::atomic<std::uint64_t>& counter, std::uint64_t total) {
    emit(Progress{phase_full(), counter.load(), total});
    // `emit` and `counter` are captured by reference and must outlive this object; in search both
    // are declared before it.
    thread_ = std::thread([this, &emit, &counter, total] {
      std::unique_lock lock(mutex_);
      // wait_for returns true once stop_ is set, which ends the loop; a timeout returns false and
      // emits.
      while (!wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stop_; })) {
        // The lock is released while emitting, so a slow emit never blocks stop().
        lock.unlock();
        emit(Progress{phase_full(), counter.load(), total});
        lock.lock();
      }
    });
  }
  ~ProgressThread() { stop(); }
  ProgressThread(const ProgressThread&) = delete;
  ProgressThread& operator=(const ProgressThread&) = delete;

  // Can be called more than once: a joined thread is no longer joinable, so the second call
  // returns at once.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      // The flag is set under the lock before notifying, so the wake-up can't fall between the
      // thread's check and its wait.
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
  // Every event that is not Progress is read as Finished.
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
  return quick_hash_of(path.string(), size);
}

std::optional<Digest> full_hash(const std::filesystem::path& path, const Cancel& cancel,
                                std::atomic<std::uint64_t>& counter) {
  return full_hash_of(path.string(), cancel, counter);
}

// A lower score wins the keep. Cache +8, first user folder +4, second +2, and a copy mark +3 once,
// looked for in the lower-cased whole path. A path under user_dirs[0] with " (1)" in it scores 7,
// losing to the same file scoring 0 elsewhere.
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
std::optional<Group> build_group(const std::vector<const Candidate*>& members, const Digest& key, const Roots& roots,
                                 const Cancel& cancel) {
  if (members.empty()) return std::nullopt;
  struct Keyed {
    std::uint32_t score;
    std::int64_t modified;
    std::size_t length;
    const Candidate* c;
  };
  std::vector<Keyed> keyed;
  for (const auto* c : members) keyed.push_back(Keyed{keep_score(c->path, roots), c->modified, c->path.size(), c});
  // Lowest score first, then oldest modification, then shortest path; the front is kept.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.length < b.length;
  });
  const Candidate& kept = *keyed.front().c;
  // A separate counter keeps this re-hash out of the shown progress.
  std::atomic<std::uint64_t> unread{0};
  auto again = full_hash_of(kept.path, cancel, unread);
  // A failed read, a cancellation or changed content all drop the whole group.
  if (!again || *again != key) return std::nullopt;
  Group g;
  g.hash = hex16(*again);
  g.size = kept.size;
  g.keep = text_of(kept.path);
  // Every member but the kept one adds its allocated size, as listed.
  for (std::size_t k = 1; k < keyed.size(); ++k) g.wasted += keyed[k].c->allocated;
  for (const auto& k : keyed)
    if (auto e = entry_now(k.c->path, roots)) g.files.push_back(std::move(*e));
  return g;
}

std::optional<Found> search(const std::filesystem::path& root, std::uint64_t min_size, const Roots& roots,
                            const Cancel& cancel, const Emit& emit) {
  // The first event carries no totals: none are known before the walk.
  emit(Progress{phase_finding(), 0, 0});
  // A minimum of 0 is taken as 1, so empty files are never compared.
  std::uint64_t minimum = min_size == 0 ? 1 : min_size;
  auto candidates = collect(root, minimum, cancel);
  Found found;
  // Every listed candidate counts, including those that have no same-size partner.
  found.files = candidates.size();
  if (cancel.is_set()) return std::nullopt;

  std::unordered_map<std::uint64_t, std::vector<const Candidate*>> by_size;
  // Pointers into `candidates`, which is not changed again, so they stay valid until search
  // returns.
  for (const auto& c : candidates) by_size[c.size].push_back(&c);
  std::vector<Bunch> bunches;
  std::uint64_t compared = 0;
  // A size held by one file can't have a duplicate; `compared` is the number of files that reach
  // the quick stage.
  for (auto& [size, list] : by_size)
    if (list.size() >= 2) {
      compared += list.size();
      bunches.push_back(Bunch{{}, std::move(list)});
    }
  by_size.clear();
  emit(Progress{phase_quick(), 0, compared});

  bunches = regroup(bunches, [&](const Candidate& c) -> std::optional<Digest> {
    // Once cancelled, every file gets no key, so the bunches empty out quickly.
    if (cancel.is_set()) return std::nullopt;
    return quick_hash_of(c.path, c.size);
  });
  if (cancel.is_set()) return std::nullopt;

  // The full stage's total: the bytes of every file still bunched after the quick stage.
  std::uint64_t total = 0;
  for (const auto& b : bunches)
    for (const auto* c : b.files) total += c->size;
  std::atomic<std::uint64_t> hashed{0};
  {
    // The scope ends here so the destructor stops and joins the progress thread before groups are
    // built.
    ProgressThread progress(emit, hashed, total);
    bunches = regroup(bunches, [&](const Candidate& c) -> std::optional<Digest> {
      return full_hash_of(c.path, cancel, hashed);
    });
  }
  if (cancel.is_set()) return std::nullopt;

  // Groups are settled in parallel, each on its own.
  std::vector<std::optional<Group>> built(bunches.size());
  // One group per task; `return` ends only this range, and the check after the loop discards the
  // result.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bunches.size(), 1), [&](const auto& r) {
    for (std::size_t gi = r.begin(); gi != r.end(); ++gi) {
      if (cancel.is_set()) return;
      built[gi] = build_group(bunches[gi].files, bunches[gi].key, roots, cancel);
    }
  });
  if (cancel.is_set()) return std::nullopt;
  for (auto& g : built)
    if (g) found.groups.push_back(std::move(*g));
  // Largest waste first; the stable sort keeps build order for ties.
  std::stable_sort(found.groups.begin(), found.groups.end(),
                   [](const Group& a, const Group& b) { return a.wasted > b.wasted; });
  return found;
}

void run(const std::filesystem::path& root, std::uint64_t min_size, const Cancel& cancel, const Roots& roots,
         const Emit& emit) {
  unsigned p = std::thread::hardware_concurrency();
  if (p == 0) p = 2;
  // One thread is left free, with at least 2 in all: 16 cores give 15 and 4 give 3, while 2 cores
  // give 2. Then the count is capped by io_threads and by 8.
  unsigned n = p - 1 >= 3 ? p - 1 : 2;
  n = std::min<unsigned>(n, platform::io_threads(root));
  n = std::min<unsigned>(n, 8);
  std::optional<Found> found;
  try {
    // The arena bounds every TBB loop run inside search, including the walk and the nested
    // parallel loops.
    tbb::task_arena arena(static_cast<int>(n));
    arena.execute([&] { found = search(root, min_size, roots, cancel, emit); });
  } catch (const std::bad_alloc&) {
    throw;
  }
  // No result means a cancellation, and no final event is sent.
  if (!found) return;
  Finished done;
  done.files_compared = found->files;
  // Groups are already sorted, so the cap keeps the most wasteful ones; wasted_bytes sums only the
  // groups kept.
  done.truncated = found->groups.size() > max_groups;
  if (done.truncated) found->groups.resize(max_groups);
  for (const auto& g : found->groups) done.wasted_bytes += g.wasted;
  done.groups = std::move(found->groups);
  emit(done);
}

}  // namespace zembrol::duplicate_finder
