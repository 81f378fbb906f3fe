#pragma once
// The operation journal history.jsonl and the disk-usage samples disk-history.jsonl. Both files
// only grow, one compact JSON line per entry; a missing or damaged file reads as empty and a
// damaged line is skipped on its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/platform.hpp"
#include "core/result.hpp"

namespace zembrol {

// A journal entry in the making, for a job that changes the disk one item after another: its
// lines go to a file of its own in the folder "history-pending" beside the journal while the job
// runs, so that a job that never reaches its end (a crash, a kill) still leaves what it did. The
// file is locked for as long as its job holds it.
class PendingEntry {
 public:
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // One line of compact JSON, keys in byte order.
  Status add(const Json& line);

 private:
  friend class History;
  os::Fd fd_;
  std::filesystem::path path_;
};

// Every operation that scanned, removed, moved, freed, copied or restored data appends one entry.
class History {
 public:
  static constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

  explicit History(const std::filesystem::path& data_folder) : path_(data_folder / "history.jsonl") {}
  const std::filesystem::path& path() const { return path_; }

  // An object gets `id` (milliseconds) and `dateUnix` (seconds) of now, replacing any it had;
  // other values are written unchanged. The line's keys are in byte order. Fails with the
  // system's text when the folder or the file cannot be created or written.
  Status append(Json entry) const;

  // The newest `limit` entries, newest first.
  std::vector<Json> list(std::size_t limit = no_limit) const;

  // Starts a pending entry with its first line; on failure nothing is left behind and the
  // journal itself was found not writable (or the system's text says why).
  Result<PendingEntry> begin(const Json& first_line) const;
  // Appends the finished entry, then drops the pending file. When the append fails the file
  // stays, for the next start to complete.
  Status finish(PendingEntry& pending, Json entry) const;

  // A pending entry that no running job holds any more, with its lines (damaged ones skipped).
  struct Unfinished {
    std::filesystem::path file;
    std::vector<Json> lines;
    os::Fd lock;
  };
  std::vector<Unfinished> unfinished() const;
  // Appends the entry completed from an unfinished one, dated `millis`, unless the journal holds
  // it already (a start that completed it and stopped before dropping the file), then drops the
  // file. A failed append keeps the file.
  Status close(Unfinished& unfinished, Json entry, std::uint64_t millis) const;

 private:
  Status append_at(Json entry, std::uint64_t millis) const;
  bool holds(std::uint64_t id) const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

struct DiskSample {
  std::uint64_t dateUnix = 0;
  std::uint64_t used = 0;
  std::uint64_t total = 0;
};

Json to_json(const DiskSample& s);
// All three members must be there (an object, other keys ignored, or an array of three numbers).
Reason read_disk_sample(const Json& v, DiskSample& out);

// Used and total bytes of the system volume, at most one sample an hour unless forced.
class DiskHistory {
 public:
  explicit DiskHistory(const std::filesystem::path& data_folder) : path_(data_folder / "disk-history.jsonl") {}
  const std::filesystem::path& path() const { return path_; }

  // Oldest first.
  std::vector<DiskSample> list() const;

  // True when a sample was written, false when the last one is less than an hour old.
  Result<bool> record(std::uint64_t used, std::uint64_t total, bool force) const;
  // The same at a given time (seconds since 1970).
  Result<bool> record_at(std::uint64_t now, std::uint64_t used, std::uint64_t total, bool force) const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

// Records a sample of the system volume from its measured space; nothing when there is none.
// Never reports: a failed write only means one point fewer on the trend. Scans pass
// force = false, operations that changed the disk pass true.
void sample_disk(const DiskHistory& samples, const std::optional<platform::VolumeSpace>& system_space, bool force);
// Measures the system volume (platform::system_volume) itself, then records as above.
void sample_disk(const DiskHistory& samples, bool force);

namespace history_manager {

// The export text of entries given newest first: CSV (header in the current language, rows oldest
// first) or JSON (pretty, keys in byte order, newest first). Fails only when the JSON text cannot
// be produced (a text that is not UTF-8).
Result<std::string> export_entries(const std::vector<Json>& newest_first, bool csv);

// "{year}-{month}-{day}" of the UTC calendar day of `seconds` (may be before 1970).
std::string utc_date(std::int64_t seconds);

}  // namespace history_manager

}  // namespace zembrol
