#pragma once
// Archive destinations and the verified copy. The destinations are the places a copy can go:
// the synced folders of Google Drive and pCloud mounts, external drives and network mounts. The
// copy puts chosen items under "Zembrol Archive" on a destination; every file is hashed while it
// is written, synced, dropped from the page cache and read back from the device before its item
// counts as verified. Sources are only read; a copy never replaces or merges into anything that
// was there, so a failed item removes only what its own job wrote.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"
#include "platform/os/mounts.hpp"

namespace zembrol::archive {

enum class DestinationKind { googleDrive, pCloud, cloud, volume };

struct Destination {
  DestinationKind kind = DestinationKind::volume;
  std::string name;
  std::string path;
  std::optional<std::uint64_t> availableBytes;
  std::optional<std::string> note;
};

Json to_json(const Destination& d);

// Builds one entry: measures the free space of `path` and sets the sync note for the cloud kinds.
Destination destination(DestinationKind kind, std::string name, const std::filesystem::path& path);

// The Google Drive and pCloud mounts first, then the other drives, each group in mount order.
std::vector<Destination> destinations();
std::vector<Destination> destinations(const std::vector<os::Mount>& mounts,
                                      const std::vector<std::filesystem::path>& external_roots);

enum class ArchiveOutcome { verified, skipped, failed };

struct ArchivedItem {
  std::string path;
  std::optional<std::string> archivedTo;
  ArchiveOutcome outcome = ArchiveOutcome::skipped;
  std::optional<std::string> message;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::string fingerprint;
};

struct ArchiveReport {
  std::string destination;
  std::vector<ArchivedItem> items;
  std::uint64_t verified = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
};

struct ArchiveProgress {
  std::uint64_t doneBytes = 0;
  std::uint64_t totalBytes = 0;
  std::string current;
};

Json to_json(const ArchivedItem& i);
Json to_json(const ArchiveReport& r);
Json to_json(const ArchiveProgress& p);
Json journal_entry(const ArchiveReport& r);

using ProgressFn = std::function<void(const ArchiveProgress&)>;

inline constexpr const char* archive_folder = "Zembrol Archive";

// The refusal when `total` plus a hundredth of it does not fit in `available`.
std::optional<std::string> space_refusal(std::uint64_t total, std::uint64_t available);

// The bytes a copy of the path would write: files by their length, links and mount points 0.
std::uint64_t total_size(const std::filesystem::path& path);

// Where an item's copy goes before the unique-name rule: below "Zembrol Archive" of the
// destination, at its path below the home folder, else at its names from the root.
std::filesystem::path target_for(const std::filesystem::path& item, const std::filesystem::path& destination,
                                 const std::filesystem::path& home);

// The copying state of one job, shared by all its items.
class Copier {
 public:
  Copier(Cancel cancel, ProgressFn progress, std::uint64_t total)
      : cancel_(std::move(cancel)), progress_(std::move(progress)), total_(total) {}

  // Copies a file, or a folder with everything in it, to `target`, which either this job has
  // just created (`claimed`; `claimed_fd` is then the open file of a file item) or does not
  // exist yet. Links and mount points are refused, never followed. The first error ends the copy.
  Status tree(const std::filesystem::path& source, const std::filesystem::path& target, bool claimed = false,
              int claimed_fd = -1);
  // Copies one regular file and reads it back.
  Status file(const std::filesystem::path& source, const std::filesystem::path& target, int claimed_fd = -1);

  std::uint64_t files() const { return files_; }

 private:
  Cancel cancel_;
  ProgressFn progress_;
  std::uint64_t written_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t files_ = 0;
};

// The job; an error when the destination is missing or too small for the whole selection.
Result<ArchiveReport> run(const std::vector<std::string>& paths, const std::string& destination, const Cancel& cancel,
                          const ProgressFn& progress);

}  // namespace zembrol::archive
