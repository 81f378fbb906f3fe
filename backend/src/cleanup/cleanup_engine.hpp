#pragma once
// The only code that removes items chosen from the program's lists: a dry run, and an execution
// that checks every item again with the deletion policy right before moving it to the Trash or
// deleting it, keeping the scan index in step with what went.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "cleanup/cleanup_policy.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/json_io.hpp"
#include "platform/os/dir_fd.hpp"
#include "scan/risk_classifier.hpp"

namespace zembrol::cleanup_engine {

using cleanup_policy::Action;

struct Item {
  std::string path;
  std::string fingerprint;
};
// Both members required (an object, other keys ignored, or a [path, fingerprint] array).
Reason read_item(const Json& v, Item& out);
Reason read_items(const Json& v, std::vector<Item>& out);

struct SimulatedItem {
  std::string path;
  bool allowed = false;
  std::optional<std::string> refusal;
  std::optional<Risk> risk;
  bool isDir = false;
  std::optional<std::uint64_t> allocated;
  std::optional<std::uint64_t> files;
  std::vector<std::string> warnings;
};

struct Simulation {
  Action action = Action::trash;
  std::vector<SimulatedItem> items;
  std::uint64_t allowed = 0;
  std::uint64_t refused = 0;
  std::uint64_t allowedBytes = 0;
  std::uint64_t allowedFiles = 0;
};

enum class Outcome { done, skipped, failed };
const char* wire_name(Outcome o);

struct ItemResult {
  std::string path;
  Outcome outcome = Outcome::skipped;
  std::optional<std::string> message;
  std::uint64_t allocated = 0;
  std::optional<std::string> reason;     // left out when absent
  std::optional<std::string> trashedTo;  // left out when absent
};

struct Report {
  Action action = Action::trash;
  std::uint64_t done = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
  std::uint64_t estimatedBytes = 0;
  std::optional<std::uint64_t> freedBytes;
  std::optional<std::uint64_t> freeBefore;
  std::optional<std::uint64_t> freeAfter;
  std::vector<ItemResult> items;
};

Json to_json(const SimulatedItem& s);
Json to_json(const Simulation& s);
Json to_json(const ItemResult& r);
Json to_json(const Report& r);

// The caller holds the index's read lock for the whole call.
Simulation simulate(const std::vector<Item>& items, Action action, const Roots& roots, const ScanIndex* index);

// Called once per item, in order, on the calling thread, before the next item starts.
using ItemCallback = std::function<void(std::size_t index, const ItemResult& result)>;

// Handles every item, also after a cancellation (the rest are reported skipped). The index's
// read lock is taken only to measure one item, the write lock only to adjust it after one removal.
Report execute(const std::vector<Item>& items, Action action, const Cancel& cancel, IndexCell& index,
               const Roots& roots, const ItemCallback& callback);

// Whether the run removed anything, a folder deleted part way included.
bool removed_anything(const Report& report);

// A file's bytes count only when it is its data's last link: another link keeps the data.
// A folder the index does not cover is walked with `threads` threads.
std::optional<DirStats> measure(const cleanup_policy::Checked& checked, const ScanIndex* index, unsigned threads);

// A removal, acting through the parent folder opened without following links; the item is looked
// at once more there and left alone (refused) when it is not the one that was checked.
struct Removal {
  bool refused = false;  // nothing was done: the item changed or went
  std::string text;
  os::RemovedTally removed;  // what a folder's removal took away before it failed
};
std::optional<Removal> move_to_trash(const cleanup_policy::Checked& checked, const std::string& fingerprint);
std::optional<Removal> delete_permanently(const cleanup_policy::Checked& checked, const std::string& fingerprint);

// Paths that later ones may lie below. A lookup tries each folder above a path instead of
// comparing it with every path added, so a run of thousands of items stays linear.
class Outer {
 public:
  void add(const std::string& path);
  // The first path added (in order) that differs from `path` as text and that `path` lies below.
  std::optional<std::string> of(const std::string& path) const;

 private:
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::string>>> by_key_;
  std::size_t added_ = 0;
};

}  // namespace zembrol::cleanup_engine
