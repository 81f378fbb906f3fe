#include "scan/filesystem_scanner.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "app/app_state.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"

namespace zembrol {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Records and their JSON form.

namespace {

Reason read_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return "invalid value: " + unexpected(v) + ", expected i64";
    out = static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}

// A record whose members are all required: an object holding every key (others ignored), or an
// array holding exactly the members in order.
Reason read_all(const Json& v, std::string_view name, std::span<const Field> fields) {
  if (v.is_array() && v.size() != fields.size()) {
    return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) + " with " +
           std::to_string(fields.size()) + " elements";
  }
  if (auto r = read_record(v, name, fields)) return r;
  if (v.is_object()) {
    for (const auto& f : fields)
      if (!v.contains(f.key)) return "missing field `" + std::string(f.key) + "`";
  }
  return std::nullopt;
}

template <class T>
Reason read_list(const Json& v, std::vector<T>& out, Reason (*reader)(const Json&, T&)) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    T item;
    if (auto r = reader(e, item)) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return std::nullopt;
}

}  // namespace

Json to_json(const DirStats& s) {
  Json j = Json::object();
  j["allocated"] = s.allocated;
  j["logical"] = s.logical;
  j["files"] = s.files;
  j["dirs"] = s.dirs;
  j["denied"] = s.denied;
  j["cloudOnly"] = s.cloudOnly;
  return j;
}

Json to_json(const LargeFile& f) {
  Json j = Json::object();
  j["path"] = f.path;
  j["allocated"] = f.allocated;
  j["logical"] = f.logical;
  j["modifiedUnix"] = f.modifiedUnix;
  j["extension"] = f.extension;
  return j;
}

Json to_json(const ExtensionStat& e) {
  Json j = Json::object();
  j["extension"] = e.extension;
  j["files"] = e.files;
  j["allocated"] = e.allocated;
  return j;
}

Reason read_dir_stats(const Json& v, DirStats& out) {
  const Field fields[] = {field("allocated", out.allocated, read_u64), field("logical", out.logical, read_u64),
                          field("files", out.files, read_u64),         field("dirs", out.dirs, read_u64),
                          field("denied", out.denied, read_u64),       field("cloudOnly", out.cloudOnly, read_u64)};
  return read_all(v, "struct DirStats", fields);
}

Reason read_large_file(const Json& v, LargeFile& out) {
  const Field fields[] = {field("path", out.path, read_text), field("allocated", out.allocated, read_u64),
                          field("logical", out.logical, read_u64),
                          field("modifiedUnix", out.modifiedUnix, read_i64),
                          field("extension", out.extension, read_text)};
  return read_all(v, "struct LargeFile", fields);
}

Reason read_extension_stat(const Json& v, ExtensionStat& out) {
  const Field fields[] = {field("extension", out.extension, read_text), field("files", out.files, read_u64),
                          field("allocated", out.allocated, read_u64)};
  return read_all(v, "struct ExtensionStat", fields);
}

Json to_json(const ScanSummary& s) {
  Json j = Json::object();
  j["root"] = s.root;
  j["stats"] = to_json(s.stats);
  Json list = Json::array();
  for (const auto& e : s.extensions) list.push_back(to_json(e));
  j["extensions"] = std::move(list);
  j["largeFiles"] = s.largeFiles;
  j["finishedUnix"] = s.finishedUnix;
  j["durationMs"] = s.durationMs;
  return j;
}

ScanSummary summary(const ScanIndex& index) {
  ScanSummary s;
  s.root = os::utf8_lossy(index.root.native());
  s.stats = index.rootStats;
  s.extensions = index.extensions;
  s.largeFiles = index.largeFiles.size();
  s.finishedUnix = index.finishedUnix;
  s.durationMs = index.durationMs;
  return s;
}

// ---------------------------------------------------------------------------------------------
// The index in memory.

namespace {

bool key_less(const FolderRecord& a, const FolderRecord& b) { return a.key < b.key; }

// The normalised text of a path, the form in which paths are compared component by component.
std::string normal(const fs::path& p) { return platform::node_text(p.native()); }

// `path` is `folder` or lies below it, both normalised.
bool within(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return true;
  return folder.ends_with('/') || path[folder.size()] == '/';
}

bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void subtract(DirStats& s, const Removed& r) {
  s.allocated = minus(s.allocated, r.allocated);
  s.logical = minus(s.logical, r.logical);
  s.files = minus(s.files, r.files);
  s.dirs = minus(s.dirs, r.dirs);
}

}  // namespace

void ScanIndex::set_folders(std::vector<FolderRecord> records) {
  // A scan's records and a file written by `save` come ordered with unique keys: no sort, and no
  // second copy of the records while sorting.
  auto strictly = [](const FolderRecord& a, const FolderRecord& b) { return !(a.key < b.key); };
  if (std::adjacent_find(records.begin(), records.end(), strictly) == records.end()) {
    folders_ = std::move(records);
    return;
  }
  std::stable_sort(records.begin(), records.end(), key_less);
  // Of equal keys keep the last given: walk backwards and keep the first seen of each run.
  std::size_t out = records.size();
  for (std::size_t i = records.size(); i-- > 0;) {
    if (out < records.size() && records[out].key == records[i].key) continue;
    records[--out] = records[i];
  }
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(out));
  records.shrink_to_fit();
  folders_ = std::move(records);
}

DirStats* ScanIndex::find(platform::NodeId key) {
  auto it = std::lower_bound(folders_.begin(), folders_.end(), FolderRecord{key, {}}, key_less);
  return it != folders_.end() && it->key == key ? &it->stats : nullptr;
}

bool ScanIndex::covers(const fs::path& path) const { return within(normal(path), normal(root)); }

std::optional<DirStats> ScanIndex::dir_stats(const fs::path& path) const {
  auto key = platform::node_id(path);
  auto it = std::lower_bound(folders_.begin(), folders_.end(), FolderRecord{key, {}}, key_less);
  if (it == folders_.end() || it->key != key) return std::nullopt;
  return it->stats;
}

void ScanIndex::forget(const fs::path& path, const Removed& removed) {
  const std::string text = os::utf8_lossy(path.native());
  const std::string gone = normal(path);
  std::erase_if(largeFiles, [&](const LargeFile& f) {
    return f.path == text || within(platform::node_text(f.path), gone);
  });

  const std::string top = normal(root);
  std::string at = gone;
  for (;;) {
    // The parent of a normalised path: everything before its last "/".
    auto cut = at.find_last_of('/');
    if (cut == std::string::npos || at == "/") break;
    at = cut == 0 ? std::string("/") : at.substr(0, cut);
    if (!within(at, top)) break;
    if (!metadata_readable(at)) continue;
    if (DirStats* s = find(platform::node_id(at))) subtract(*s, removed);
  }
  if (within(gone, top)) subtract(rootStats, removed);
}

// ---------------------------------------------------------------------------------------------
// index.bin: "ZBIX1\n", the header's length (8 bytes little-endian), the header as compact JSON,
// then one row of eight little-endian 64-bit numbers per folder.

namespace {

constexpr std::string_view magic = "ZBIX1\n";
constexpr std::size_t preamble = 14;
constexpr std::size_t row = 64;

void put_u64(char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(const char* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

struct IndexHeader {
  std::uint32_t version = 0;
  std::string root;
  std::uint64_t rootDev = 0;
  DirStats rootStats;
  std::vector<LargeFile> largeFiles;
  std::vector<ExtensionStat> extensions;
  std::uint64_t finishedUnix = 0;
  std::uint64_t durationMs = 0;
  std::uint64_t count = 0;
};

Reason read_header(const Json& v, IndexHeader& h) {
  const Field fields[] = {
      field("version", h.version, read_u32),
      field("root", h.root, read_text),
      field("rootDev", h.rootDev, read_u64),
      Field{"rootStats", [&h](const Json& j) { return read_dir_stats(j, h.rootStats); }},
      Field{"largeFiles", [&h](const Json& j) { return read_list(j, h.largeFiles, read_large_file); }},
      Field{"extensions", [&h](const Json& j) { return read_list(j, h.extensions, read_extension_stat); }},
      field("finishedUnix", h.finishedUnix, read_u64),
      field("durationMs", h.durationMs, read_u64),
      field("count", h.count, read_u64),
  };
  return read_all(v, "struct IndexHeader", fields);
}

std::string unreadable() { return i18n::t("Index illisible.", "Unreadable index."); }
std::string truncated() { return i18n::t("Index tronqué.", "Truncated index."); }

}  // namespace

Status ScanIndex::save(const fs::path& file) const {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return fail(os::error_text(errno));
  const std::string& root_text = root.native();
  if (os::utf8_lossy(root_text) != root_text) return fail("path contains invalid UTF-8 characters");

  Json h = Json::object();
  h["version"] = 1;
  h["root"] = root_text;
  h["rootDev"] = platform::node_id(root).first;
  h["rootStats"] = to_json(rootStats);
  Json large = Json::array();
  for (const auto& f : largeFiles) large.push_back(to_json(f));
  h["largeFiles"] = std::move(large);
  Json ext = Json::array();
  for (const auto& e : extensions) ext.push_back(to_json(e));
  h["extensions"] = std::move(ext);
  h["finishedUnix"] = finishedUnix;
  h["durationMs"] = durationMs;
  h["count"] = static_cast<std::uint64_t>(folders_.size());
  std::string header;
  try {
    header = h.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }

  std::string bytes;
  bytes.resize(preamble + header.size() + row * folders_.size());
  char* at = bytes.data();
  std::memcpy(at, magic.data(), magic.size());
  put_u64(at + magic.size(), header.size());
  std::memcpy(at + preamble, header.data(), header.size());
  at += preamble + header.size();
  for (const auto& r : folders_) {
    const std::uint64_t v[8] = {r.key.first,    r.key.second,   r.stats.allocated, r.stats.logical,
                                r.stats.files,  r.stats.dirs,   r.stats.denied,    r.stats.cloudOnly};
    for (int i = 0; i < 8; ++i) put_u64(at + 8 * i, v[i]);
    at += row;
  }
  // A temporary name of its own: a save after a scan and one after a cleanup may overlap.
  return os::write_file_atomic(file, bytes);
}

Result<ScanIndex> ScanIndex::load(const fs::path& file) {
  auto read = os::read_file(file);
  if (!read) return fail(read.error());
  const std::string& bytes = *read;
  if (bytes.size() < preamble) return fail(unreadable());
  if (std::string_view(bytes).substr(0, magic.size()) != magic) return fail(unreadable());

  // Both lengths are checked against the file before anything is sized by them.
  const std::uint64_t h = get_u64(bytes.data() + magic.size());
  if (h > bytes.size() - preamble) return fail(truncated());
  auto parsed = parse_json(std::string_view(bytes).substr(preamble, h), true);
  if (!parsed) return fail(parsed.error());
  IndexHeader header;
  if (auto r = read_header(*parsed, header)) return fail(*r);
  const std::uint64_t rest = bytes.size() - preamble - h;
  std::uint64_t want = 0;
  if (__builtin_mul_overflow(header.count, std::uint64_t{row}, &want) || want != rest) return fail(truncated());

  struct stat st;
  if (::lstat(header.root.c_str(), &st) != 0)
    return fail(i18n::t("La racine analysée n'existe plus.", "The scanned folder no longer exists."));
  const std::uint64_t root_dev = platform::node_id(header.root).first;

  std::vector<FolderRecord> records(header.count);
  const char* at = bytes.data() + preamble + h;
  for (auto& r : records) {
    std::uint64_t first = get_u64(at);
    if (first == header.rootDev) first = root_dev;
    r.key = {first, get_u64(at + 8)};
    r.stats = {get_u64(at + 16), get_u64(at + 24), get_u64(at + 32),
               get_u64(at + 40), get_u64(at + 48), get_u64(at + 56)};
    at += row;
  }

  ScanIndex index;
  index.root = header.root;
  index.rootStats = header.rootStats;
  index.largeFiles = std::move(header.largeFiles);
  index.extensions = std::move(header.extensions);
  index.finishedUnix = header.finishedUnix;
  index.durationMs = header.durationMs;
  index.set_folders(std::move(records));
  return index;
}

bool put_index(IndexCell& cell, ScanIndex index, std::uint64_t order) {
  auto fresh = std::make_shared<ScanIndex>(std::move(index));
  std::unique_lock lock(cell.lock);
  if (cell.index && order <= cell.held_order) return false;
  cell.index = std::move(fresh);
  cell.held_order = order;
  return true;
}

void persist_index(const AppState& state) {
  std::shared_lock lock(state.scan_index->lock);
  if (!state.scan_index->index) return;
  if (auto s = state.scan_index->index->save(state.index_path); !s)
    std::fprintf(stderr, "Enregistrement de l'index impossible : %s\n", s.error().c_str());
}

void restore_index(const AppState& state, const std::function<void(const ScanSummary&)>& restored) {
  sample_disk(*state.disk_samples, false);
  auto loaded = ScanIndex::load(state.index_path);
  if (!loaded) {
    if (metadata_readable(state.index_path.native()))
      std::fprintf(stderr, "Index précédent ignoré : %s\n", loaded.error().c_str());
    return;
  }
  ScanSummary s = summary(*loaded);
  {
    std::unique_lock lock(state.scan_index->lock);
    if (state.scan_index->index) return;  // a scan finished first: its index stays
    state.scan_index->index = std::make_shared<ScanIndex>(std::move(loaded).value());
    state.scan_index->held_order = 0;
  }
  restored(s);
}

// ---------------------------------------------------------------------------------------------
// The scanner.

namespace filesystem_scanner {

namespace {

// The extension bytes of a name, before lower-casing: empty when there is none.
std::string_view raw_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The lower-cased extension into `buf` for ASCII text, the common case; otherwise the full
// Unicode path through os::lower.
std::string_view lowered(std::string_view ext, std::string& buf) {
  buf.assign(ext);
  bool ascii = true;
  for (char& c : buf) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
      break;
    }
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
  }
  if (!ascii) buf = os::lower(ext);
  return buf;
}

}  // namespace

std::string extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  std::string buf;
  return std::string(lowered(raw_extension(name), buf));
}

namespace {

bool larger(const LargeFile& a, const LargeFile& b) {
  if (a.allocated != b.allocated) return a.allocated > b.allocated;
  return a.path < b.path;  // equal sizes in a fixed order, so two scans of one tree agree
}

void cut_large(std::vector<LargeFile>& list, std::size_t keep) {
  if (list.size() > keep) {
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep), list.end(), larger);
    list.resize(keep);
  }
}

}  // namespace

void trim_large(std::vector<LargeFile>& list) {
  cut_large(list, large_list_keep);
  std::sort(list.begin(), list.end(), larger);
}

Json to_json(const Progress& p) {
  Json j = Json::object();
  j["files"] = p.files;
  j["allocated"] = p.allocated;
  j["current"] = p.current;
  return j;
}

namespace {

constexpr unsigned entry_mask = STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_NLINK | STATX_MTIME | STATX_INO;
// No link followed, no automount triggered, no round trip to a network server for fresh values.
constexpr int entry_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
constexpr std::size_t listing_buffer = 32 * 1024;
constexpr std::size_t stack_bytes = 32 * 1024 * 1024;
constexpr std::size_t chunk_rows = 4096;  // 256 KiB: large enough to go back to the system when freed

// Descriptors kept open for folders whose subfolders are still to be opened, all scans together.
// Above the budget a folder's subfolders are opened by their full path instead.
std::atomic<long> open_folders{0};

long descriptor_budget() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 512;
  return std::max<long>(16, static_cast<long>(rl.rlim_cur) / 4);
}

// One folder between its listing and the completion of everything below it. Subfolders add their
// totals into it; the last one to finish completes it, so no thread ever waits for another.
// Only the name is kept, not the path: a chain of 10,000 folders waiting for their subfolders
// would otherwise hold 10,000 ever longer copies of the path.
struct Folder {
  Folder* parent = nullptr;
  std::string name;  // the root's whole path for the root
  platform::NodeId key{};
  std::uint32_t dev_major = 0, dev_minor = 0;
  std::uint64_t own = 0;      // the folder's own size, counted in allocated only
  int fd = -1;                // open while subfolders still have to be opened relative to it
  std::atomic<std::uint32_t> openers{0};
  std::atomic<std::uint32_t> pending{0};
  std::atomic<std::uint64_t> allocated{0}, logical{0}, files{0}, dirs{0}, denied{0};
};

struct ExtHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct ExtTotals {
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
};
using ExtMap = std::unordered_map<std::string, ExtTotals, ExtHash, std::equal_to<>>;

// What one worker gathers for the whole scan; merged once at the end, so workers share no lock
// for extensions, large files or folder records.
struct WorkerState {
  ExtMap extensions;
  std::vector<LargeFile> large;
  std::vector<std::unique_ptr<FolderRecord[]>> chunks;
  std::size_t last_used = chunk_rows;
  std::size_t rows = 0;
  std::vector<const Folder*> chain;  // scratch for rebuilding paths

  void add(const FolderRecord& r) {
    if (last_used == chunk_rows) {
      chunks.emplace_back(new FolderRecord[chunk_rows]);
      last_used = 0;
    }
    chunks.back()[last_used++] = r;
    ++rows;
  }
};

// Hard links: a file with several names is counted at the first of them only.
class LinkSet {
 public:
  bool first_sight(std::uint64_t dev, std::uint64_t ino) {
    auto& shard = shards_[(ino ^ (ino >> 7)) % shard_count];
    std::lock_guard lock(shard.mutex);
    return shard.seen.insert({dev, ino}).second;
  }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
      return std::hash<std::uint64_t>{}(p.second * 0x9E3779B97F4A7C15ull ^ p.first);
    }
  };
  static constexpr std::size_t shard_count = 16;
  struct Shard {
    std::mutex mutex;
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen;
  };
  Shard shards_[shard_count];
};

class Walk;
struct ThreadArg {
  Walk* walk;
  WorkerState* state;
};

class Walk {
 public:
  Walk(const Cancel& cancel, long budget) : cancel_(cancel), budget_(budget) {}

  // The root's totals; nothing when the walk was cancelled.
  std::optional<DirStats> root_result;

  // Starts the pool on the root; false with the system's text when no thread could be made (the
  // walk is then already wound down).
  bool start(Folder* root, unsigned threads, std::string& error);
  void progress_loop(const std::function<void(const Progress&)>& progress);
  void join();

  std::vector<WorkerState> workers;

 private:
  static void* thread_main(void* arg);
  void work(WorkerState& me);
  Folder* pop();
  void push(std::vector<Folder*>& list);
  void list(Folder* f, WorkerState& me, std::vector<char>& buf, std::vector<Folder*>& subs, std::string& ext,
            std::string& path);
  void complete(Folder* f, WorkerState& me);
  void opened_child(Folder* parent);
  int open_folder(Folder* f, const std::string& path);
  void close_fd(int fd) {
    ::close(fd);
    open_folders.fetch_sub(1, std::memory_order_relaxed);
  }

  const Cancel& cancel_;
  const long budget_;
  std::atomic<bool> aborted_{false};
  LinkSet links_;

  std::mutex stack_mutex_;
  std::condition_variable stack_cv_;
  std::condition_variable done_cv_;
  std::vector<Folder*> stack_;
  std::vector<ThreadArg> args_;
  std::vector<pthread_t> ids_;
  unsigned waiting_ = 0;
  bool done_ = false;

  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::mutex current_mutex_;
  std::string current_;
};

void* Walk::thread_main(void* arg) {
  auto* a = static_cast<ThreadArg*>(arg);
  a->walk->work(*a->state);
  return nullptr;
}

bool Walk::start(Folder* root, unsigned threads, std::string& error) {
  workers.resize(threads);
  args_.resize(threads);
  {
    std::lock_guard lock(stack_mutex_);
    stack_.push_back(root);
  }
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc == 0) rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  for (unsigned i = 0; rc == 0 && i < threads; ++i) {
    args_[i] = {this, &workers[i]};
    pthread_t id;
    rc = ::pthread_create(&id, &attr, &Walk::thread_main, &args_[i]);
    if (rc == 0) ids_.push_back(id);
  }
  ::pthread_attr_destroy(&attr);
  if (rc == 0) return true;
  error = os::error_text(rc);
  // Whatever started drains the walk as if it were cancelled; without any thread, this one does.
  aborted_ = true;
  if (ids_.empty()) work(workers.front());
  return false;
}

void Walk::join() {
  for (pthread_t id : ids_) ::pthread_join(id, nullptr);
  ids_.clear();
}

void Walk::progress_loop(const std::function<void(const Progress&)>& progress) {
  for (;;) {
    Progress p;
    p.files = files_.load(std::memory_order_relaxed);
    p.allocated = bytes_.load(std::memory_order_relaxed);
    {
      std::lock_guard lock(current_mutex_);
      p.current = os::utf8_lossy(current_);
    }
    progress(p);
    std::unique_lock lock(stack_mutex_);
    // Woken at once when the walk ends, so the scan's end never waits for the next tick.
    if (done_cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) return;
  }
}

Folder* Walk::pop() {
  std::unique_lock lock(stack_mutex_);
  for (;;) {
    if (!stack_.empty()) {
      Folder* f = stack_.back();
      stack_.pop_back();
      return f;
    }
    if (done_) return nullptr;
    ++waiting_;
    stack_cv_.wait(lock);
    --waiting_;
  }
}

void Walk::push(std::vector<Folder*>& list) {
  bool wake;
  {
    std::lock_guard lock(stack_mutex_);
    // Reversed, so that the first subfolder listed is the next one taken.
    stack_.insert(stack_.end(), list.rbegin(), list.rend());
    wake = waiting_ > 0;
  }
  if (wake) {
    if (list.size() > 1) stack_cv_.notify_all();
    else stack_cv_.notify_one();
  }
  list.clear();
}

void Walk::work(WorkerState& me) {
  std::vector<char> buf(listing_buffer);
  std::vector<Folder*> subs;
  std::string ext, path;
  while (Folder* f = pop()) {
    if (aborted_.load(std::memory_order_relaxed) || cancel_.is_set()) {
      // Cancelled: every folder still queued completes at once, empty, so that everything
      // allocated is released and the walk ends.
      aborted_.store(true, std::memory_order_relaxed);
      if (f->fd >= 0) close_fd(f->fd);
      f->fd = -1;
      if (f->parent) opened_child(f->parent);
      complete(f, me);
      continue;
    }
    list(f, me, buf, subs, ext, path);
  }
}

int Walk::open_folder(Folder* f, const std::string& path) {
  if (f->fd >= 0) return f->fd;  // the root, opened by the scan's test
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd;
  if (f->parent && f->parent->fd >= 0) fd = ::openat(f->parent->fd, f->name.c_str(), flags);
  else fd = ::open(path.c_str(), flags);
  if (fd >= 0) open_folders.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

void Walk::opened_child(Folder* parent) {
  if (parent->fd >= 0 && parent->openers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close_fd(parent->fd);
    parent->fd = -1;
  }
}

// The folder's path, rebuilt from the names of its ancestors, which live until it completes.
void path_of(const Folder* f, std::string& path, std::vector<const Folder*>& chain) {
  chain.clear();
  for (const Folder* at = f; at; at = at->parent) chain.push_back(at);
  path.clear();
  for (std::size_t i = chain.size(); i-- > 0;) {
    if (!path.empty() && !path.ends_with('/')) path.push_back('/');
    path.append(chain[i]->name);
  }
}

void Walk::list(Folder* f, WorkerState& me, std::vector<char>& buf, std::vector<Folder*>& subs, std::string& ext,
                std::string& path) {
  path_of(f, path, me.chain);
  f->key = platform::node_id(path);
  const int fd = open_folder(f, path);
  if (f->parent) opened_child(f->parent);
  if (fd < 0) {
    f->allocated.store(f->own, std::memory_order_relaxed);
    f->denied.store(1, std::memory_order_relaxed);
    complete(f, me);
    return;
  }
  f->fd = -1;
  if (current_mutex_.try_lock()) {
    current_.assign(path);
    current_mutex_.unlock();
  }

  struct statx self {};
  self.stx_dev_major = f->dev_major;
  self.stx_dev_minor = f->dev_minor;
  std::uint64_t allocated = f->own, logical = 0, files = 0, denied = 0, file_bytes = 0;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ++denied;  // the rest of the listing could not be read
      break;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      // glibc's dirent64 has the layout of the kernel's getdents64 records.
      auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct statx sx;
      if (::statx(fd, name, entry_flags, entry_mask, &sx) != 0) {
        if (errno != ENOENT) ++denied;  // ENOENT: removed since the listing, nothing to count
        continue;
      }
      const unsigned type = sx.stx_mode & S_IFMT;
      const bool dir = type == S_IFDIR;
      const bool mount = dir && platform::is_mount_root(sx, &self);
      if (dir && !mount) {
        auto* child = new Folder;
        child->parent = f;
        child->name = name;
        child->dev_major = sx.stx_dev_major;
        child->dev_minor = sx.stx_dev_minor;
        child->own = platform::allocated_size(sx);
        subs.push_back(child);
        continue;
      }
      // Files, links and mount points: counted with their own length, never followed.
      if (!dir && sx.stx_nlink > 1 &&
          !links_.first_sight(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino))
        continue;
      const std::uint64_t size = sx.stx_size;
      const std::uint64_t bytes = platform::allocated_size(sx);
      std::string_view e = (type == S_IFLNK || mount) ? std::string_view() : lowered(raw_extension(name), ext);
      auto it = me.extensions.find(e);
      if (it == me.extensions.end()) it = me.extensions.emplace(std::string(e), ExtTotals{}).first;
      it->second.files += 1;
      it->second.allocated += bytes;
      if (bytes >= large_file_bytes) {
        LargeFile lf;
        lf.path = os::utf8_lossy(path + (path.ends_with('/') ? "" : "/") + name);
        lf.allocated = bytes;
        lf.logical = size;
        lf.modifiedUnix = sx.stx_mtime.tv_sec < 0 ? 0 : sx.stx_mtime.tv_sec;
        lf.extension = std::string(e);
        me.large.push_back(std::move(lf));
        if (me.large.size() > large_list_cut) cut_large(me.large, large_list_keep);
      }
      ++files;
      logical += size;
      allocated += bytes;
      file_bytes += bytes;
    }
  }
  files_.fetch_add(files, std::memory_order_relaxed);
  bytes_.fetch_add(file_bytes, std::memory_order_relaxed);
  f->allocated.store(allocated, std::memory_order_relaxed);
  f->logical.store(logical, std::memory_order_relaxed);
  f->files.store(files, std::memory_order_relaxed);
  f->denied.store(denied, std::memory_order_relaxed);

  if (subs.empty()) {
    close_fd(fd);
    complete(f, me);
    return;
  }
  f->pending.store(static_cast<std::uint32_t>(subs.size()), std::memory_order_relaxed);
  if (open_folders.load(std::memory_order_relaxed) <= budget_) {
    f->openers.store(static_cast<std::uint32_t>(subs.size()), std::memory_order_relaxed);
    f->fd = fd;
  } else {
    close_fd(fd);
  }
  push(subs);
}

void Walk::complete(Folder* f, WorkerState& me) {
  for (;;) {
    DirStats s;
    s.allocated = f->allocated.load(std::memory_order_relaxed);
    s.logical = f->logical.load(std::memory_order_relaxed);
    s.files = f->files.load(std::memory_order_relaxed);
    s.dirs = f->dirs.load(std::memory_order_relaxed);
    s.denied = f->denied.load(std::memory_order_relaxed);
    const bool keep = !aborted_.load(std::memory_order_relaxed);
    if (keep) me.add(FolderRecord{f->key, s});
    Folder* p = f->parent;
    delete f;
    if (!p) {
      if (keep) root_result = s;
      {
        std::lock_guard lock(stack_mutex_);
        done_ = true;
      }
      stack_cv_.notify_all();
      done_cv_.notify_all();
      return;
    }
    p->allocated.fetch_add(s.allocated, std::memory_order_relaxed);
    p->logical.fetch_add(s.logical, std::memory_order_relaxed);
    p->files.fetch_add(s.files, std::memory_order_relaxed);
    p->dirs.fetch_add(s.dirs + 1, std::memory_order_relaxed);
    p->denied.fetch_add(s.denied, std::memory_order_relaxed);
    if (p->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    f = p;
  }
}

std::string access_denied(const std::string& root, int err) {
  return i18n::format(
      i18n::t("Accès refusé à {} ({}). {}", "Access denied to {} ({}). {}"),
      {root, os::error_text(err),
       i18n::t("Clic droit sur le dossier › Propriétés › Sécurité pour donner l'accès en lecture à votre compte, "
               "ou lancez Zembrol en tant qu'administrateur.",
               "Right-click the folder › Properties › Security to give your account read access, or run Zembrol "
               "as administrator.")});
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace

Result<std::optional<ScanIndex>> scan(const fs::path& root, const Cancel& cancel,
                                      const std::function<void(const Progress&)>& progress, ScanOptions options) {
  const auto started = std::chrono::steady_clock::now();
  const std::string root_text = os::utf8_lossy(root.native());

  struct statx sx;
  if (::statx(AT_FDCWD, root.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, entry_mask, &sx) != 0)
    return fail(i18n::format("{} : {}", {root_text, os::error_text(errno)}));
  if (S_ISLNK(sx.stx_mode))
    return fail(i18n::t("Ce chemin est un lien symbolique : choisissez sa destination réelle.",
                        "This path is a symbolic link: choose its real destination."));
  if (!S_ISDIR(sx.stx_mode)) return fail(i18n::t("Ce chemin n'est pas un dossier.", "This path is not a folder."));
  // The test opening of the listing is kept and becomes the walk's first descriptor.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(access_denied(root_text, errno));
  open_folders.fetch_add(1, std::memory_order_relaxed);

  auto* top = new Folder;
  top->name = root.native();
  top->dev_major = sx.stx_dev_major;
  top->dev_minor = sx.stx_dev_minor;
  top->own = platform::allocated_size(sx);
  top->fd = fd;

  const unsigned threads = std::max(1u, options.threads ? options.threads : platform::io_threads(root));
  Walk walk(cancel, descriptor_budget());
  std::string pool_error;
  if (!walk.start(top, threads, pool_error)) {
    walk.join();
    return fail(pool_error);
  }
  walk.progress_loop(progress);
  walk.join();
  if (!walk.root_result || cancel.is_set()) return std::optional<ScanIndex>();

  ScanIndex index;
  index.root = root;
  index.rootStats = *walk.root_result;

  std::vector<LargeFile> large;
  ExtMap extensions;
  std::size_t rows = 0;
  for (auto& w : walk.workers) rows += w.rows;
  std::vector<FolderRecord> records;
  records.reserve(rows);
  for (auto& w : walk.workers) {
    for (std::size_t c = 0; c < w.chunks.size(); ++c) {
      std::size_t used = c + 1 == w.chunks.size() ? w.last_used : chunk_rows;
      records.insert(records.end(), w.chunks[c].get(), w.chunks[c].get() + used);
      w.chunks[c].reset();
    }
    for (auto& [name, t] : w.extensions) {
      auto& into = extensions[name];
      into.files += t.files;
      into.allocated += t.allocated;
    }
    w.extensions.clear();
    large.insert(large.end(), std::make_move_iterator(w.large.begin()), std::make_move_iterator(w.large.end()));
    w.large.clear();
  }
  trim_large(large);
  index.largeFiles = std::move(large);

  for (auto& [name, t] : extensions) index.extensions.push_back(ExtensionStat{name, t.files, t.allocated});
  std::sort(index.extensions.begin(), index.extensions.end(), [](const ExtensionStat& a, const ExtensionStat& b) {
    return a.allocated != b.allocated ? a.allocated > b.allocated : a.extension < b.extension;
  });
  if (index.extensions.size() > extensions_kept) index.extensions.resize(extensions_kept);

  // Every folder is completed exactly once, so keys are unique; sorting is all the map needs.
  std::sort(records.begin(), records.end(), [](const FolderRecord& a, const FolderRecord& b) { return a.key < b.key; });
  index.set_folders(std::move(records));

  index.finishedUnix = unix_now();
  auto took = std::chrono::steady_clock::now() - started;
  index.durationMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  return std::optional<ScanIndex>(std::move(index));
}

}  // namespace filesystem_scanner

}  // namespace zembrol
