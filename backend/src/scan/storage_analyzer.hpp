#pragma once
// Storage analysis: item records, folder listings and properties, size measurement, the largest
// files of the scan index, the location tiles, the overview and the developer signals.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"
#include "scan/risk_classifier.hpp"

struct statx;

namespace zembrol {

// The one record in which an item is shown anywhere in the interface. JSON keys are the member
// names, in this order; optional members are written as null.
struct Entry {
  std::string name;  // last component; the whole path when it has none ("/")
  std::string path;  // as the caller gave it (UTF-8, invalid sequences replaced)
  std::string kind;  // "symlink", "dir" or "file"
  std::optional<std::uint64_t> allocated;  // folders: from the scan index, else null
  std::optional<std::uint64_t> logical;
  std::optional<std::uint64_t> files;      // real folders known to the index only
  std::optional<std::uint64_t> dirs;
  std::uint64_t denied = 0;
  bool cloudOnly = false;  // never on Linux
  bool hidden = false;
  std::string extension;   // lower-cased; empty for folders and links
  std::optional<std::int64_t> modifiedUnix;
  std::optional<std::int64_t> createdUnix;  // null when the file system keeps no birth time
  Risk risk;
  std::string fingerprint;
  std::optional<std::string> symlinkTarget;
};

// The Entry members flattened first, then these.
struct Properties {
  Entry entry;
  std::optional<std::int64_t> accessedUnix;
  std::optional<std::string> mode;  // permission bits as "rwxr-xr-x" (set-id and sticky as ls shows them)
  std::uint64_t hardLinks = 1;
  bool readable = false;
};

// The usage of one volume.
struct Disk {
  std::uint64_t totalBytes = 0;
  std::uint64_t usedBytes = 0;  // total minus available, 0 when available exceeds total
  std::uint64_t availableBytes = 0;
};

// One tile of the analysis screen.
struct Location {
  std::string key;
  std::string name;
  std::string path;
  std::string kind;  // "personal", "library", "cloud", "projects", "home", "disk", "volume"
  bool exists = false;
  std::optional<Disk> disk;
};

// The result of a size measurement: bytes as the application counts them, and whether some part
// of the tree could not be read.
struct Measure {
  std::uint64_t bytes = 0;
  bool partial = false;
};

// The developer signals found on this machine now, in their fixed order.
std::vector<std::string> developer_signals(const Roots& roots);
// The user's projects folder under `home` (the first usual place that is a folder, links followed).
std::optional<std::filesystem::path> projects_root(const std::filesystem::path& home);

namespace storage_analyzer {

Json to_json(const Entry& e);
// The Entry's keys written into `out` in their order, for records that embed it.
void put_entry(Json& out, const Entry& e);
Json to_json(const Properties& p);
Json to_json(const Disk& d);
Json to_json(const Location& l);

// Builds the record from metadata read without following links (statx with at least
// STATX_BASIC_STATS). `index` may be null; folder totals come only from it. Never fails.
Entry entry_for(const std::filesystem::path& path, const struct statx& meta, const ScanIndex* index,
                const Roots& roots);

// How a listing is written. `record`: the Listing record
//   {"path", "parent" (null for "/"), "entries" (each as to_json(entry_for(…)), in the order the
//    system lists them), "measured" (a scan index exists and covers the folder), "unreadable"
//    (items whose entry or metadata could not be read), "risk" (the folder's own)}.
// `page`: the same values as bytes for the window's page, which rebuilds the record from them and
// reads each column of numbers as a typed array, with no text to parse. Little-endian:
//   page_listing_magic, u32 H, u32 0, H bytes of JSON {"path", "parent", "measured", "unreadable",
//   "risk", "prefix" (what each entry's path is its name appended to), "risks" (every rule of
//   risk_rules() as a Risk), "count" (N entries), "folders" (F of them folders), "extensions" (the
//   distinct extensions), "targets" (each link's symlinkTarget, in order), "first" (the first rows in the
//   order the page first shows, largest first then by name, as entries of the record)} padded with
//   spaces, then
//   these columns in entry order, each padded to a multiple of 8 bytes:
//   u64 allocated, u64 logical (a folder's from the index), u64 modification time in nanoseconds
//   and u64 node hash (the fingerprint's), f64 modifiedUnix, f64 createdUnix; f64 files, f64 dirs,
//   f64 denied for each folder only; u32 extension (its place in "extensions"); u32 the entry's
//   place in the plain order of the names (equal names share the first's place); u8 risk (its place
//   in "risks"), u8 kind (0 file, 1 dir, 2 symlink), u8 flags (1 hidden, 2 a folder without
//   totals, 4 no modifiedUnix, 8 no createdUnix); then the names as UTF-8, '\0' between two.
enum class ListingForm { record, page };
// What the page form's bytes begin with; no JSON text does.
inline constexpr std::string_view page_listing_magic{"\0ZMBLS1\n", 8};

// One folder's listing as the JSON text of the reply (raw_json). One metadata read per item;
// nothing below the folder is read, and no item is ever opened (a FIFO or a device in the
// folder cannot block the listing). `index` must stay read-locked.
Result<Json> list_directory(const std::filesystem::path& path, const ScanIndex* index, const Roots& roots,
                            ListingForm form = ListingForm::record);

Result<Properties> properties(const std::filesystem::path& path, const ScanIndex* index, const Roots& roots);

Status reveal_in_file_manager(const std::filesystem::path& path);

// Sums the size of every item below a folder, on `threads` threads (the calling one alone for 1).
// Links are counted with their own length and never followed, mount points are counted but never
// entered. A path that cannot be read measures (0, false); an unreadable folder or item inside
// sets `partial`; nothing when `cancel` was set, even if some bytes were counted.
std::optional<Measure> measure_size(const std::filesystem::path& path, const Cancel& cancel, unsigned threads = 1);

// The record of a path whose metadata (no link followed) can be read, else nothing; a folder the
// index does not give is measured, its `allocated` left null when `cancel` stops the measure.
std::optional<Entry> measured_entry(const std::filesystem::path& path, const ScanIndex* index, const Roots& roots,
                                    const Cancel& cancel, unsigned threads = 1);

// The largest files of the index, `allocated` ≥ `min_bytes`, at most `limit` candidates; a
// candidate that no longer exists is dropped, not replaced. Caller holds the index's read lock.
std::vector<Entry> large_files(const ScanIndex& index, std::uint64_t min_bytes, std::uint64_t limit,
                               const Roots& roots);

// The volume's usage, or nothing when it cannot be queried.
std::optional<Disk> disk_status(const std::filesystem::path& path);

// The tiles for a snapshot of the known folders. Never fails.
std::vector<Location> locations(const Roots& roots);
Location location(std::string key, std::string name, const std::filesystem::path& path, std::string kind);

}  // namespace storage_analyzer

}  // namespace zembrol

// ---------------------------------------------------------------------------------------------
// Storage overview: the system disk and, for a developer, the developer folders, the Docker
// images, the set-aside editor databases and the rebuildable folders of the projects folder,
// each sent as one "overview" event when its measurement ends.
#include <functional>
#include <variant>

#include "scan/rebuildable.hpp"

namespace zembrol::storage_analyzer {

struct FolderSpec {
  std::string key;
  std::string name;
  std::filesystem::path path;
  std::string risk;  // "protege", "cache" or "attention": how the interface presents it
  std::string note;
};

struct Folder {
  std::string key;
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
  bool exists = false;
  bool partial = false;
  std::string risk;
  std::string note;
};
Json to_json(const Folder& f);

struct SystemDiskJob {};
struct CursorDatabasesJob {};
struct DockerImagesJob {};
using Job = std::variant<SystemDiskJob, CursorDatabasesJob, DockerImagesJob, FolderSpec, rebuildable::Found>;

// Takes one event ({"kind": …, then the kind's keys}); called from several threads at once.
using OverviewSink = std::function<void(const Json& event)>;

// The developer folders of `home` in their fixed order, the projects row first when there is a
// projects folder. Texts in the current language.
std::vector<FolderSpec> overview_specs(const std::filesystem::path& home,
                                       const std::optional<std::filesystem::path>& projects);

// Measured on `threads` threads; nothing when the measurement was cancelled.
std::optional<Folder> folder(const FolderSpec& spec, const Cancel& cancel, unsigned threads = 1);

// Runs the jobs on `workers` threads taking them in order from one queue, the workers' walks
// sharing `pool_threads` threads, until all are done or `cancel` is set.
void run_jobs(std::vector<Job> jobs, const Cancel& cancel, const std::filesystem::path& home, unsigned workers,
              unsigned pool_threads, const OverviewSink& sink);

// The whole overview: the light phase, then (after a pause when `defer_heavy`) the projects
// folder and its rebuildable folders. Sends nothing once `cancel` is set.
void run_overview(const Cancel& cancel, bool developer, bool defer_heavy, const std::filesystem::path& home,
                  const OverviewSink& sink);

// {"scanId": id, then the event's keys}.
Json overview_message(std::uint64_t scan_id, const Json& event);

}  // namespace zembrol::storage_analyzer
