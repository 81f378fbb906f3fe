#pragma once
// The parallel tree scanner and its result, the scan index: one record of totals per folder under
// the scanned root, the largest files and the space per extension, kept in memory behind a
// read-write lock and stored as index.bin.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "platform/platform.hpp"
#include "core/result.hpp"

namespace zembrol {

struct AppState;

// The totals of one folder and everything below it.
struct DirStats {
  std::uint64_t allocated = 0;  // bytes on disk of every file and link below, plus the folders' own sizes
  std::uint64_t logical = 0;    // lengths of every file and link below
  std::uint64_t files = 0;      // files and links below, at any depth
  std::uint64_t dirs = 0;       // real folders below, at any depth, the folder itself not counted
  std::uint64_t denied = 0;     // folders that could not be listed, entries that could not be read
  std::uint64_t cloudOnly = 0;  // files stored only online (none on Linux)
  bool operator==(const DirStats&) const = default;
};

// A file taking 10 MiB or more on disk.
struct LargeFile {
  std::string path;  // as UTF-8, invalid sequences replaced by U+FFFD
  std::uint64_t allocated = 0;
  std::uint64_t logical = 0;
  std::int64_t modifiedUnix = 0;  // 0 for times before 1970
  std::string extension;          // always empty for links
  bool operator==(const LargeFile&) const = default;
};

struct ExtensionStat {
  std::string extension;  // empty for files without one
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
  bool operator==(const ExtensionStat&) const = default;
};

Json to_json(const DirStats& s);
Json to_json(const LargeFile& f);
Json to_json(const ExtensionStat& e);
// Every member required; an array of the members in order is accepted too.
Reason read_dir_stats(const Json& v, DirStats& out);
Reason read_large_file(const Json& v, LargeFile& out);
Reason read_extension_stat(const Json& v, ExtensionStat& out);

// One folder's record: its node key and its totals. 64 bytes, the layout of a record of index.bin
// on a little-endian machine.
struct FolderRecord {
  platform::NodeId key;
  DirStats stats;
};

// What `forget` subtracts for one removed item.
struct Removed {
  std::uint64_t allocated = 0;
  std::uint64_t logical = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
};

class ScanIndex {
 public:
  std::filesystem::path root;  // exactly as the scan was asked for it
  DirStats rootStats;
  std::vector<LargeFile> largeFiles;       // at most 50000 after a scan, largest first
  std::vector<ExtensionStat> extensions;   // at most 40, largest first
  std::uint64_t finishedUnix = 0;
  std::uint64_t durationMs = 0;

  // Replaces the folder map. Of several records with one key, the last one given stays.
  void set_folders(std::vector<FolderRecord> records);
  // The folder map, ordered by key (its iteration order, also that of index.bin).
  std::span<const FolderRecord> folders() const { return folders_; }

  // Checks in order: the file read, its preamble, the header's length, the header, the records'
  // length, the root's existence. Every failure is one text.
  static Result<ScanIndex> load(const std::filesystem::path& file);
  // Writes index.bin through a temporary file of its own beside it, synced, then renamed over it.
  // Nothing is written when the root no longer exists.
  Status save(const std::filesystem::path& file) const;

  // The path is the root or lies below it (whole components).
  bool covers(const std::filesystem::path& path) const;
  // A copy of the folder's record; no file-system access.
  std::optional<DirStats> dir_stats(const std::filesystem::path& path) const;
  // The record of a folder's node id, valid while the index is not changed (under its read lock).
  const DirStats* stats_of(platform::NodeId key) const;
  // After a removal: drops the large files at or under the path and lowers the totals of every
  // indexed ancestor up to the root, and of rootStats, clamping at 0. The removed folder's own
  // records stay. Call with the write lock held.
  void forget(const std::filesystem::path& path, const Removed& removed);
  // After a removal that stopped part way: the folder is still there, so its own record is
  // lowered too, and of its large files only those that went are dropped.
  void forget_part(const std::filesystem::path& folder, const Removed& removed);

 private:
  DirStats* find(platform::NodeId key);
  void lower_ancestors(const std::string& normal_path, const Removed& removed);
  std::vector<FolderRecord> folders_;  // sorted by key, one record per key
};

// The scan index behind its read-write lock; empty until a scan or the restorer fills it.
struct IndexCell {
  mutable std::shared_mutex lock;
  std::shared_ptr<ScanIndex> index;
  // The start order of the scan whose index is held (0: restored from index.bin), so that a scan
  // finishing late never replaces the index of a scan started after it.
  std::uint64_t held_order = 0;
};

// The short description of an index: the reply of tree_summary and the payload of index-restored
// (keys in this order), and inside the final tree-scan event (keys in byte order there).
struct ScanSummary {
  std::string root;
  DirStats stats;
  std::vector<ExtensionStat> extensions;
  std::uint64_t largeFiles = 0;
  std::uint64_t finishedUnix = 0;
  std::uint64_t durationMs = 0;
};
Json to_json(const ScanSummary& s);
ScanSummary summary(const ScanIndex& index);

// Puts a finished scan's index in place, unless the held one comes from a scan started later
// (`order` is the start order of scans, 1 and up). True when it was placed.
bool put_index(IndexCell& cell, ScanIndex index, std::uint64_t order);

// Saves the held index to the state's index path under the read lock; a failure is reported on
// standard error only.
void persist_index(const AppState& state);

// The start-up restorer: takes a disk sample, loads index.bin and stores it when no index is held
// yet, then calls `restored` with its summary. A damaged file is reported on standard error, a
// missing one silently. Runs on a thread of its own.
void restore_index(const AppState& state, const std::function<void(const ScanSummary&)>& restored);

namespace filesystem_scanner {

// The lower-cased text after the last dot of the last component; "" when there is no dot, when
// the only dot is the first character (.gitignore) or when the name ends with a dot.
std::string extension_of(std::string_view path);

inline constexpr std::uint64_t large_file_bytes = 10485760;
inline constexpr std::size_t large_list_cut = 100000;  // a list longer than this is cut...
inline constexpr std::size_t large_list_keep = 50000;  // ...to this many, the largest
inline constexpr std::size_t extensions_kept = 40;

// Sorts by allocated size, largest first, and keeps the first 50000.
void trim_large(std::vector<LargeFile>& list);

struct Progress {
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
  std::string current;  // the folder a worker most recently started to list
};
Json to_json(const Progress& p);

struct ScanOptions {
  unsigned threads = 0;  // 0: platform::io_threads of the root
};

// The whole scan: an index, nothing when cancelled, or the error text. `progress` is called on
// the calling thread at once and every 250 ms while the walk runs; never after it has ended.
Result<std::optional<ScanIndex>> scan(const std::filesystem::path& root, const Cancel& cancel,
                                      const std::function<void(const Progress&)>& progress,
                                      ScanOptions options = {});

}  // namespace filesystem_scanner

}  // namespace zembrol
