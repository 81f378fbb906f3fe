/*
 * Builds, keeps and persists the scan index: the summed sizes and counts of every folder under a
 * root, plus per-extension totals and the largest files. `scan` walks the tree in parallel with
 * one ScanVisitor per thread; each visitor keeps its own folder records, extensions and large
 * files, and these are merged once at the end. The records are kept sorted by node id, so
 * `stats_of` can answer with a binary search. `forget` and `forget_part` lower the totals of a
 * removed path's ancestors. `save` and `load` convert to and from index.bin with a JSON header and
 * fixed 64-byte rows. The index is published through an IndexCell, whose shared lock and
 * `held_order` decide which index stays.
 */
#include "scan/filesystem_scanner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unordered_map>
#include <unordered_set>

#include "app/app_state.hpp"
#include "core/clock.hpp"
#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Records and their JSON form.

namespace {

// Accepts any JSON integer that fits an int64: signed values as they are, and unsigned values up
// to the int64 maximum. Larger values are refused with a range message, and floats and other types
// with a type message.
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
  // An array's length is checked before anything is read, so a row of the wrong size is refused
  // whole.
  if (v.is_array() && v.size() != fields.size()) {
    return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) + " with " +
           std::to_string(fields.size()) + " elements";
  }
  if (auto r = read_record(v, name, fields)) return r;
  // The key check runs after `read_record`, because only objects can leave keys out; an array has
  // already had its exact length checked.
  if (v.is_object()) {
    for (const auto& f : fields)
      if (!v.contains(f.key)) return "missing field `" + std::string(f.key) + "`";
  }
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

// `largeFiles` here is only the count of the index's large-file list; the list itself stays in the
// index.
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

// The single key order used by `set_folders`, `stats_of` and the sort in `scan`.
bool key_less(const FolderRecord& a, const FolderRecord& b) { return a.key < b.key; }

// The normalised text of a path, the form in which paths are compared component by component.
std::string normal(const fs::path& p) { return platform::node_text(p.native()); }

// `path` is `folder` or lies below it, both normalised.
bool within(std::string_view path, std::string_view folder) {
  // `within("/a/b/c", "/a/b")` and `within("/a/b", "/a/b")` are true, but `within("/a/bc",
  // "/a/b")` is false because the next character is not '/'. A folder ending in '/', such as "/",
  // contains every path that starts with it.
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return true;
  return folder.ends_with('/') || path[folder.size()] == '/';
}

// Uses `lstat`, so a dangling symbolic link still counts as readable.
bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Saturates at 0, so a removal larger than the recorded total leaves 0 rather than wrapping
// around.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Only allocated, logical, files and dirs are lowered; denied and cloudOnly keep their values.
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
  // The stable sort keeps equal keys in their given order, which the backward pass needs in order
  // to keep the last one.
  std::stable_sort(records.begin(), records.end(), key_less);
  // Of equal keys keep the last given: walk backwards and keep the first seen of each run.
  std::size_t out = records.size();
  // Trace for keys [3, 1, 3']: sorted gives [1, 3, 3']. Walking back, 3' goes to slot 2; 3 matches
  // slot 2 and is passed over; 1 goes to slot 1. Erasing the first slot leaves [1, 3'].
  for (std::size_t i = records.size(); i-- > 0;) {
    if (out < records.size() && records[out].key == records[i].key) continue;
    records[--out] = records[i];
  }
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(out));
  // Frees the space left by dropped duplicates.
  records.shrink_to_fit();
  folders_ = std::move(records);
}

// Only this non-const object's own records are reached through the cast.
DirStats* ScanIndex::find(platform::NodeId key) { return const_cast<DirStats*>(stats_of(key)); }

// Compares normalised text, so it answers for where a path lies, while `dir_stats` goes by the
// node's identity.
bool ScanIndex::covers(const fs::path& path) const { return within(normal(path), normal(root)); }

std::optional<DirStats> ScanIndex::dir_stats(const fs::path& path) const {
  // Looks the path up by its node id, not its text, and returns a copy of the stats.
  if (const DirStats* s = stats_of(platform::node_id(path))) return *s;
  return std::nullopt;
}

const DirStats* ScanIndex::stats_of(platform::NodeId key) const {
  // `lower_bound` needs `folders_` sorted by key, which `set_folders` guarantees; a key not held
  // gives nullptr.
  auto it = std::lower_bound(folders_.begin(), folders_.end(), FolderRecord{key, {}}, key_less);
  return it != folders_.end() && it->key == key ? &it->stats : nullptr;
}

// Drops large files at the removed path or below it, then lowers every indexed ancestor and the
// root totals by `removed`.
void ScanIndex::forget(const fs::path& path, const Removed& removed) {
  const std::string text = os::utf8_lossy(path.native());
  const std::string gone = normal(path);
  std::erase_if(largeFiles, [&](const LargeFile& f) {
    return f.path == text || within(platform::node_text(f.path), gone);
  });
  lower_ancestors(gone, removed);
}

// After a partial removal inside `folder`, only the large files under it that can no longer be
// found are dropped. The folder's own totals are lowered, then its ancestors'.
void ScanIndex::forget_part(const fs::path& folder, const Removed& removed) {
  const std::string part = normal(folder);
  struct stat st {};
  std::erase_if(largeFiles, [&](const LargeFile& f) {
    return within(platform::node_text(f.path), part) && ::lstat(f.path.c_str(), &st) != 0;
  });
  if (DirStats* s = find(platform::node_id(part))) subtract(*s, removed);
  lower_ancestors(part, removed);
}

// Trace for root "/h" and gone "/h/a/b": the loop lowers "/h/a", then the root's own record "/h",
// then stops at "/", which lies outside the root.
void ScanIndex::lower_ancestors(const std::string& gone, const Removed& removed) {
  const std::string top = normal(root);
  std::string at = gone;
  for (;;) {
    // The parent of a normalised path: everything before its last "/".
    auto cut = at.find_last_of('/');
    if (cut == std::string::npos || at == "/") break;
    at = cut == 0 ? std::string("/") : at.substr(0, cut);
    if (!within(at, top)) break;
    // An ancestor that cannot be read is skipped, but the climb goes on to its parent.
    if (!metadata_readable(at)) continue;
    if (DirStats* s = find(platform::node_id(at))) subtract(*s, removed);
  }
  // `rootStats` is kept apart from the root's folder record, so both are lowered.
  if (within(gone, top)) subtract(rootStats, removed);
}

// ---------------------------------------------------------------------------------------------
// index.bin: "ZBIX1\n", the header's length (8 bytes little-endian), the header as compact JSON,
// then one row of eight little-endian 64-bit numbers per folder.

namespace {

constexpr std::string_view magic = "ZBIX1\n";
// The six bytes of `magic` plus the 8-byte header length.
constexpr std::size_t preamble = 14;
// Eight 64-bit numbers per folder, 8 bytes each.
constexpr std::size_t row = 64;

// Least significant byte first; `get_u64` reads them back in the reverse order.
void put_u64(char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(const char* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

// The JSON header of index.bin; `count` is the number of folder rows that must follow it.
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

// All nine keys are required; the three nested records and lists are read with their own strict
// readers.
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
  // A root that no longer exists refuses the save with the system's error text.
  if (::lstat(root.c_str(), &st) != 0) return fail(os::error_text(errno));
  const std::string& root_text = root.native();
  // The header stores the root as JSON text, so a root that does not survive the UTF-8 round trip
  // unchanged is refused.
  if (os::utf8_lossy(root_text) != root_text) return fail("path contains invalid UTF-8 characters");

  Json h = Json::object();
  h["version"] = 1;
  h["root"] = root_text;
  // The root's device number at save time, which `load` compares against to remap rows.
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
    // A failure to serialise becomes a failed Status instead of an escaping exception.
    header = h.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }

  std::string bytes;
  // For example, a 100-byte header and 3 folders give 14 + 100 + 3 × 64 = 306 bytes.
  bytes.resize(preamble + header.size() + row * folders_.size());
  char* at = bytes.data();
  std::memcpy(at, magic.data(), magic.size());
  put_u64(at + magic.size(), header.size());
  std::memcpy(at + preamble, header.data(), header.size());
  at += preamble + header.size();
  for (const auto& r : folders_) {
    // The column order that `load` reads back: the two key halves, then the six stats.
    const std::uint64_t v[8] = {r.key.first,    r.key.second,   r.stats.allocated, r.stats.logical,
                                r.stats.files,  r.stats.dirs,   r.stats.denied,    r.stats.cloudOnly};
    for (int i = 0; i < 8; ++i) put_u64(at + 8 * i, v[i]);
    at += row;
  }
  // A temporary name of its own: a save after a scan and one after a cleanup may overlap.
  return os::write_file_atomic(file, bytes);
}

// Both lengths are checked against the file, the header is read strictly, and the root must still
// exist. Rows on the saved root device are moved to the root's current device, and `set_folders`
// orders the records.
Result<ScanIndex> ScanIndex::load(const fs::path& file) {
  auto read = os::read_file(file);
  if (!read) return fail(read.error());
  const std::string& bytes = *read;
  if (bytes.size() < preamble) return fail(unreadable());
  if (std::string_view(bytes).substr(0, magic.size()) != magic) return fail(unreadable());

  // Both lengths are checked against the file before anything is sized by them.
  const std::uint64_t h = get_u64(bytes.data() + magic.size());
  // `bytes.size()` is at least `preamble` here, so the subtraction cannot wrap.
  if (h > bytes.size() - preamble) return fail(truncated());
  auto parsed = parse_json(std::string_view(bytes).substr(preamble, h), true);
  if (!parsed) return fail(parsed.error());
  IndexHeader header;
  if (auto r = read_header(*parsed, header)) return fail(*r);
  const std::uint64_t rest = bytes.size() - preamble - h;
  std::uint64_t want = 0;
  // Refuses a count whose rows would overflow 64 bits, and any file with missing or extra trailing
  // bytes.
  if (__builtin_mul_overflow(header.count, std::uint64_t{row}, &want) || want != rest) return fail(truncated());

  struct stat st;
  if (::lstat(header.root.c_str(), &st) != 0)
    return fail(i18n::t("La racine analysée n'existe plus.", "The scanned folder no longer exists."));
  const std::uint64_t root_dev = platform::node_id(header.root).first;

  std::vector<FolderRecord> records(header.count);
  const char* at = bytes.data() + preamble + h;
  for (auto& r : records) {
    std::uint64_t first = get_u64(at);
    // The root's device number can differ from the saved one; rows that carried the saved number
    // take the current one, so lookups by `node_id` still find them.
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

// Keeps the newest index by `order`: with `held_order` 5, order 4 or 5 is refused and the held
// index stays. An empty cell takes any order.
bool put_index(IndexCell& cell, ScanIndex index, std::uint64_t order) {
  // Allocated before the lock is taken, so readers are not held up by the copy.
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
  // A failed save is only reported on stderr; the held index is unchanged.
  if (auto s = state.scan_index->index->save(state.index_path); !s)
    std::fprintf(stderr, "Enregistrement de l'index impossible : %s\n", s.error().c_str());
}

// `restored` is called only when a loaded index was actually installed, after the lock is
// released.
void restore_index(const AppState& state, const std::function<void(const ScanSummary&)>& restored) {
  sample_disk(*state.disk_samples, false);
  auto loaded = ScanIndex::load(state.index_path);
  if (!loaded) {
    // A missing file is normal on a first run and stays silent; only an existing file that could
    // not be used is reported.
    if (metadata_readable(state.index_path.native()))
      std::fprintf(stderr, "Index précédent ignoré : %s\n", loaded.error().c_str());
    return;
  }
  ScanSummary s = summary(*loaded);
  {
    std::unique_lock lock(state.scan_index->lock);
    // The held index is kept even though it may have been put with any order.
    if (state.scan_index->index) return;  // a scan finished first: its index stays
    state.scan_index->index = std::make_shared<ScanIndex>(std::move(loaded).value());
    // Order 0, so any later `put_index` with a higher order replaces the restored index.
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
  // "archive.tar.gz" gives "gz", ".bashrc" gives nothing because its only dot comes first, and
  // "name." gives an empty extension.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The lower-cased extension into `buf` for ASCII text, the common case; otherwise the full
// Unicode path through os::lower.
std::string_view lowered(std::string_view ext, std::string& buf) {
  // The returned view points into `buf` and is valid only until `buf` next changes.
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
  // Non-ASCII text discards the partial ASCII work and lower-cases the original bytes as a whole.
  if (!ascii) buf = os::lower(ext);
  return buf;
}

}  // namespace

// Trailing slashes are trimmed, except for "/" itself, and the extension of the last component is
// returned lower-cased: "/a/B.JPG/" gives "jpg".
std::string extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." name folders, not files with an empty extension.
  if (name == "." || name == "..") return {};
  std::string buf;
  return std::string(lowered(raw_extension(name), buf));
}

namespace {

// Orders by allocated size, largest first, and equal sizes by path.
bool larger(const LargeFile& a, const LargeFile& b) {
  if (a.allocated != b.allocated) return a.allocated > b.allocated;
  return a.path < b.path;  // equal sizes in a fixed order, so two scans of one tree agree
}

// `nth_element` moves the `keep` largest to the front in no particular order, and the rest are
// dropped.
void cut_large(std::vector<LargeFile>& list, std::size_t keep) {
  if (list.size() > keep) {
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep), list.end(), larger);
    list.resize(keep);
  }
}

}  // namespace

// Keeps `large_list_keep` entries, then puts them fully in `larger` order.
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
// A FolderRecord occupies 64 bytes, so 4096 rows fill the 256 KiB.
constexpr std::size_t chunk_rows = 4096;  // 256 KiB: large enough to go back to the system when freed

// The walk's counters of every folder, summed bottom-up.
enum Counter : unsigned { c_allocated, c_logical, c_files, c_dirs, c_denied, counter_count };

// Together with `std::equal_to<>`, lets `ExtMap::find` take a string_view without building a
// string on every entry.
struct ExtHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct ExtTotals {
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
};
using ExtMap = std::unordered_map<std::string, ExtTotals, ExtHash, std::equal_to<>>;

// Hard links: a file with several names is counted at the first of them only.
class LinkSet {
 public:
  // True only for the first call with a given device and inode, across every thread of the scan.
  bool first_sight(std::uint64_t dev, std::uint64_t ino) {
    // Spreads inodes over 16 separately locked sets, so threads seldom wait on one another's lock.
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

// What every thread of one scan shares.
struct Shared {
  LinkSet links;
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
  // Workers only `try_lock` this mutex and skip the update when it is busy, so the walk never
  // waits on progress reporting.
  std::mutex current_mutex;
  std::string current;
  std::optional<DirStats> root_result;  // set by the root's completion, the walk's last step
};

// One thread's share of the scan; merged once at the end, so threads share no lock for
// extensions, large files or folder records.
class ScanVisitor : public tree_walk::Visitor {
 public:
  explicit ScanVisitor(Shared& shared) : shared_(&shared) {}

  ExtMap extensions;
  std::vector<LargeFile> large;
  // Rows are stored in fixed chunks, so storing one never moves the earlier ones.
  std::vector<std::unique_ptr<FolderRecord[]>> chunks;
  // Starts as "full", so the first `add` allocates the first chunk.
  std::size_t last_used = chunk_rows;
  // The total of rows stored across all chunks, summed by `scan` to reserve the merged list.
  std::size_t rows = 0;

  // `here_` collects the totals of the folder being listed; `listed` hands them to the walk's
  // counters.
  tree_walk::Step begin(tree_walk::Folder& f) override {
    here_ = {};
    // The root has no parent entry to seed its own size, so it is added here.
    if (f.depth() == 0) here_.allocated = platform::allocated_size(f.meta());
    if (shared_->current_mutex.try_lock()) {
      shared_->current.assign(f.path());
      shared_->current_mutex.unlock();
    }
    return tree_walk::Step::enter;
  }

  tree_walk::Step entry(tree_walk::Folder& f, const tree_walk::Entry& e) override {
    const auto& sx = e.meta;
    if (e.kind == tree_walk::Kind::folder && !e.mount) {
      // A folder's own size is part of its own totals, not only of its parent's.
      e.seed(c_allocated, platform::allocated_size(sx));
      // Counted among the dirs of the folder being listed.
      ++here_.dirs;
      return tree_walk::Step::enter;
    }
    // Files, links and mount points: counted with their own length, never followed.
    if (e.kind != tree_walk::Kind::folder && sx.stx_nlink > 1 &&
        !shared_->links.first_sight(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino))
      return tree_walk::Step::enter;
    // Extra names of a hard-linked file have already left above, so each file's sizes are counted
    // only at its first name.
    const std::uint64_t size = sx.stx_size;
    const std::uint64_t bytes = platform::allocated_size(sx);
    // Links and mount points are grouped under the empty extension.
    std::string_view ext = (e.kind == tree_walk::Kind::link || e.mount) ? std::string_view()
                                                                       : lowered(raw_extension(e.name), ext_buf_);
    auto it = extensions.find(ext);
    // Inserts only on first sight of an extension, so the string is built only then.
    if (it == extensions.end()) it = extensions.emplace(std::string(ext), ExtTotals{}).first;
    it->second.files += 1;
    it->second.allocated += bytes;
    if (bytes >= large_file_bytes) {
      LargeFile lf;
      lf.path = os::utf8_lossy(f.child(e.name));
      lf.allocated = bytes;
      lf.logical = size;
      // A modification time before the epoch is stored as 0.
      lf.modifiedUnix = sx.stx_mtime.tv_sec < 0 ? 0 : sx.stx_mtime.tv_sec;
      lf.extension = std::string(ext);
      large.push_back(std::move(lf));
      // The list is trimmed back to `large_list_keep` whenever it passes `large_list_cut`, which
      // bounds each thread's memory.
      if (large.size() > large_list_cut) cut_large(large, large_list_keep);
    }
    ++here_.files;
    here_.logical += size;
    here_.allocated += bytes;
    // Bytes of the entries counted here, without folders' own sizes; only this feeds the progress
    // byte count.
    here_.file_bytes += bytes;
    return tree_walk::Step::enter;
  }

  // Adds the folder's entry totals to its counters; the walk sums counters upwards, so `total` in
  // `done` includes every descendant.
  tree_walk::Step listed(tree_walk::Folder& f) override {
    f.add(c_allocated, here_.allocated);
    f.add(c_logical, here_.logical);
    f.add(c_files, here_.files);
    f.add(c_dirs, here_.dirs);
    f.add(c_denied, here_.denied);
    // Relaxed adds suffice, since these totals are only read for display.
    shared_->files.fetch_add(here_.files, std::memory_order_relaxed);
    shared_->bytes.fetch_add(here_.file_bytes, std::memory_order_relaxed);
    return tree_walk::Step::enter;
  }

  void denied(tree_walk::Folder& f, std::string_view, int) override {
    // An entry or the rest of a listing counts with the folder's other totals; a folder that could
    // not be opened has no listing.
    if (f.fd() >= 0) ++here_.denied;
    else f.add(c_denied, 1);
  }

  // Runs once per completed folder, with its subtree totals.
  void done(tree_walk::Folder& f) override {
    DirStats s;
    s.allocated = f.total(c_allocated);
    s.logical = f.total(c_logical);
    s.files = f.total(c_files);
    s.dirs = f.total(c_dirs);
    s.denied = f.total(c_denied);
    // Keyed by the folder's node id, the same key `stats_of` searches for.
    add(FolderRecord{platform::node_id(f.path()), s});
    // Only the root sets this, and `scan` takes its absence as an unfinished walk.
    if (f.depth() == 0) shared_->root_result = s;
  }

 private:
  void add(const FolderRecord& r) {
    if (last_used == chunk_rows) {
      // Each chunk holds `chunk_rows` rows.
      chunks.emplace_back(new FolderRecord[chunk_rows]);
      last_used = 0;
    }
    chunks.back()[last_used++] = r;
    ++rows;
  }

  // Totals of the current folder's own entries; `begin` resets them for each folder.
  struct Here {
    std::uint64_t allocated = 0, logical = 0, files = 0, dirs = 0, denied = 0, file_bytes = 0;
  };
  Shared* shared_;
  Here here_;
  std::string ext_buf_;
};

// The message for a root the walk could not read: the root, the system error text and a hint on
// granting read access.
std::string access_denied(const std::string& root, int err) {
  return i18n::format(
      i18n::t("Accès refusé à {} ({}). {}", "Access denied to {} ({}). {}"),
      {root, os::error_text(err),
       i18n::t("Clic droit sur le dossier › Propriétés › Sécurité pour donner l'accès en lecture à votre compte, "
               "ou lancez Zembrol en tant qu'administrateur.",
               "Right-click the folder › Properties › Security to give your account read access, or run Zembrol "
               "as administrator.")});
}

}  // namespace

// Returns a failure for a missing, linked or non-folder root, or one that cannot be read. An empty
// optional means the walk was cancelled or the root never completed. Otherwise the merged index is
// returned.
Result<std::optional<ScanIndex>> scan(const fs::path& root, const Cancel& cancel,
                                      const std::function<void(const Progress&)>& progress, ScanOptions options) {
  const auto started = std::chrono::steady_clock::now();
  const std::string root_text = os::utf8_lossy(root.native());

  struct statx sx;
  // `AT_SYMLINK_NOFOLLOW` lets a link be reported as one, and `AT_NO_AUTOMOUNT` keeps the check
  // itself from mounting anything.
  if (::statx(AT_FDCWD, root.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, entry_mask, &sx) != 0)
    return fail(i18n::format("{} : {}", {os::shown_path(root_text), os::error_text(errno)}));
  if (S_ISLNK(sx.stx_mode))
    return fail(i18n::t("Ce chemin est un lien symbolique : choisissez sa destination réelle.",
                        "This path is a symbolic link: choose its real destination."));
  if (!S_ISDIR(sx.stx_mode)) return fail(i18n::t("Ce chemin n'est pas un dossier.", "This path is not a folder."));

  // An explicit thread count wins over the platform's suggestion, and 0 from either still gives
  // one thread.
  const unsigned threads = std::max(1u, options.threads ? options.threads : platform::io_threads(root));
  Shared shared;
  std::vector<ScanVisitor> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(shared);
  tree_walk::Options walk;
  walk.cancel = &cancel;
  walk.mask = entry_mask;
  walk.counters = counter_count;
  // Reads the shared totals and the current folder; it takes the mutex for real, while workers
  // only try it.
  walk.tick = [&] {
    Progress p;
    p.files = shared.files.load(std::memory_order_relaxed);
    p.allocated = shared.bytes.load(std::memory_order_relaxed);
    {
      std::lock_guard lock(shared.current_mutex);
      p.current = os::utf8_lossy(shared.current);
    }
    progress(p);
  };
  const auto walked = tree_walk::walk_parallel(root, walk, workers);
  // An error opening the root fails the scan, even though errors in folders below it are only
  // counted as denied.
  if (walked.root_error) return fail(access_denied(os::shown_path(root_text), walked.root_error));
  if (!shared.root_result || cancel.is_set()) return std::optional<ScanIndex>();

  ScanIndex index;
  index.root = root;
  index.rootStats = *shared.root_result;

  // Merges the per-thread results; each worker's containers are released as soon as they are
  // copied, to keep the peak memory down.
  std::vector<LargeFile> large;
  ExtMap extensions;
  std::size_t rows = 0;
  for (auto& w : workers) rows += w.rows;
  std::vector<FolderRecord> records;
  records.reserve(rows);
  for (auto& w : workers) {
    for (std::size_t c = 0; c < w.chunks.size(); ++c) {
      // Only the last chunk can be partly filled; `last_used` gives its row count.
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
  // Each worker kept up to `large_list_keep` entries, so the merged list is cut once more and
  // sorted.
  trim_large(large);
  index.largeFiles = std::move(large);

  for (auto& [name, t] : extensions) index.extensions.push_back(ExtensionStat{name, t.files, t.allocated});
  // Sorted largest first, with equal sizes by name, so two scans of one tree list the same
  // extensions.
  std::sort(index.extensions.begin(), index.extensions.end(), [](const ExtensionStat& a, const ExtensionStat& b) {
    return a.allocated != b.allocated ? a.allocated > b.allocated : a.extension < b.extension;
  });
  if (index.extensions.size() > extensions_kept) index.extensions.resize(extensions_kept);

  // Every folder is completed exactly once, so keys are unique; sorting is all the map needs.
  std::sort(records.begin(), records.end(), [](const FolderRecord& a, const FolderRecord& b) { return a.key < b.key; });
  // The records are already sorted with unique keys, so `set_folders` takes them as they are.
  index.set_folders(std::move(records));

  // Wall-clock seconds for display; the duration is measured on the steady clock so clock changes
  // during the scan do not affect it.
  index.finishedUnix = unix_seconds();
  auto took = std::chrono::steady_clock::now() - started;
  index.durationMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  return std::optional<ScanIndex>(std::move(index));
}

}  // namespace filesystem_scanner

}  // namespace zembrol
