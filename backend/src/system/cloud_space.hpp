#pragma once
// The folders that sync services keep in step with the cloud, how much of each lies on this disk,
// and the freeing of local copies. No Linux sync service offers online-only files: the scan
// measures the folders and lists no file, and a freeing request re-checks each file and frees
// nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "platform/os/mounts.hpp"

namespace zembrol {

// One synced folder. JSON: name, path.
struct Provider {
  std::string name;  // the service
  std::string path;
  // A mount whose bytes are remote (GVfs, rclone, pCloud's FUSE drive): listed, never walked.
  bool network = false;
};

struct ProviderStats {
  std::uint64_t localBytes = 0;
  std::uint64_t localFiles = 0;
  std::uint64_t onlineFiles = 0;
};

struct CloudProgress {
  std::uint64_t files = 0;  // across all providers so far
  std::string current;      // the folder being listed
};

struct CloudDone {
  std::vector<Provider> providers;
  std::vector<ProviderStats> stats;  // one per provider, same order
};

using CloudEvent = std::variant<CloudProgress, CloudDone>;

// A file to free: its path and the fingerprint the scan gave it.
struct FreeItem {
  std::string path;
  std::string fingerprint;
};

enum class FreeOutcome { freed, requested, skipped, failed };

// JSON: path, outcome, message, allocated.
struct FreedItem {
  std::string path;
  FreeOutcome outcome = FreeOutcome::skipped;
  std::optional<std::string> message;
  std::uint64_t allocated = 0;
};

// JSON: items, freed, requested, freedBytes, cancelled.
struct FreeReport {
  std::vector<FreedItem> items;
  std::uint64_t freed = 0;
  std::uint64_t requested = 0;
  std::uint64_t freedBytes = 0;
  bool cancelled = false;
};

namespace cloud_space {

Json to_json(const Provider& p);
Json to_json(const ProviderStats& s);
// {"kind": "progress" | "done", then the kind's keys}.
Json to_json(const CloudEvent& e);
Json to_json(const FreedItem& i);
Json to_json(const FreeReport& r);
// An object with both keys, or an array of exactly the two texts.
Reason read_free_item(const Json& v, FreeItem& out);

// The synced folders now, first of equal paths kept: the OneDrive variables, Dropbox, Nextcloud,
// OneDrive, pCloud Drive, MEGA, then Google Drive (GVfs and rclone mounts).
std::vector<Provider> providers();
std::vector<Provider> providers(const std::vector<os::Mount>& mounts);

// Walks every provider that is not a network mount, names starting with "." left out, links
// never followed, no mount crossed. Progress at every 500th file; nothing more once cancelled,
// not even `done`.
void scan(const Cancel& cancel, const std::function<void(const CloudEvent&)>& emit);

// Re-checks each item in order (the job's cancel, its metadata, that it lies in a synced folder,
// its fingerprint, whether a program holds it open) and reports each through `on_item`. A file
// that passes every check is still local data that no service here can take back: it fails.
FreeReport free(const std::vector<FreeItem>& items, const Cancel& cancel,
                const std::function<void(std::size_t, const FreedItem&)>& on_item);

// The history entry of a freeing job.
Json history_entry(const FreeReport& report, std::optional<std::uint64_t> free_before,
                   std::optional<std::uint64_t> free_after);

}  // namespace cloud_space

}  // namespace zembrol
