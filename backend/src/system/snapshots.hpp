#pragma once
// Local snapshots of the macOS snapshot tool. This system has no such tool, so the list is empty
// and a deletion finds nothing; how a listing line is read and the administrator retry is
// written stay as pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"
#include "system/restore_points.hpp"

namespace zembrol::snapshots {

// JSON keys are the member names, in this order.
struct Snapshot {
  std::string name;  // the listing line, trimmed
  std::string date;  // "2024-03-05 14:22:33"
  std::string id;    // "2024-03-05-142233", the key of a deletion
};

struct SnapshotInfo {
  std::vector<Snapshot> snapshots;
  std::optional<std::uint64_t> containerFree;
  std::optional<std::uint64_t> available;
  std::optional<std::uint64_t> purgeable;  // containerFree − available, at least 0; null unless both are known
};

Json to_json(const Snapshot& s);
Json to_json(const SnapshotInfo& i);

// One line of the tool's listing: "com.apple.TimeMachine.{date}-{six digits}[.suffix]".
std::optional<Snapshot> parse(std::string_view line);

// The AppleScript that retries the deletions of these ids with administrator rights.
std::string admin_script(const std::vector<std::string>& ids);

// No snapshots, the container unknown, `available` that of the system volume.
SnapshotInfo info();

// "These snapshots no longer exist.": none of the ids is listed.
Result<restore_points::DeleteResult> remove(const std::vector<std::string>& ids);

}  // namespace zembrol::snapshots
