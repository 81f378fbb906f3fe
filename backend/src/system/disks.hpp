#pragma once
// The disks screen's backend: the mounted volumes, the volumes no file manager shows (recovery,
// EFI, swap and unmounted partitions), the disk tool the user can open, and the space the system
// manages by itself. Everything here only reads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace zembrol::disks {

// One entry of the overview. JSON keys are the member names, in this order; every key is
// written, null where there is no value.
struct Volume {
  std::string name;
  std::optional<std::string> mount;  // null for a hidden volume
  std::string fileSystem;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> available;
  std::uint64_t used = 0;
  std::string kind;  // "system", "data", "external" or "hidden"
  bool removable = false;
  bool readOnly = false;
  std::optional<bool> encrypted;  // no encryption state is read: always null
  std::string note;
};

struct DiskOverview {
  std::vector<Volume> volumes;
  std::vector<Volume> hidden;
  std::optional<std::string> diskTool;
  std::optional<std::string> restoreTool;
  std::optional<std::string> restorePoints;
};

Json to_json(const Volume& v);
Json to_json(const DiskOverview& o);

// The volumes of the overview from the mounted file systems, sorted: the system volume, then
// data volumes, then the others, each rank by size from the largest (a stable sort). A volume of
// total 0 or whose mount text is already listed is left out. `label` gives the label of a mount
// point (empty or none: no label).
std::vector<Volume> mounted_entries(const std::vector<platform::MountedVolume>& mounted,
                                    const std::function<std::optional<std::string>(const std::string&)>& label);

// The hidden volumes in the JSON that `lsblk -J -b -p -o NAME,TYPE,SIZE,FSTYPE,FSVER,LABEL,
// PARTLABEL,PARTTYPE,FSAVAIL,MOUNTPOINTS,RM,HOTPLUG` prints: the leaves of its tree (depth first)
// that are partitions, logical or encrypted volumes holding a file system, of a size above 0, not
// removable nor hot-plugged, and mounted nowhere. Anything that is not such JSON gives none.
std::vector<Volume> parse_lsblk(std::string_view output);

// Runs lsblk from PATH (5 s at most) and parses its answer; none on any failure.
std::vector<Volume> hidden_volumes();

// The disk tool: a label and the command line that starts it (the first of gnome-disks and
// GParted found in PATH); none when neither is installed.
struct Tool {
  std::string label;
  std::vector<std::string> command;
};
std::optional<Tool> disk_tool();
// The restore-point tool: there is none on this system.
std::optional<Tool> restore_tool();

// The mounted volumes read afresh, the hidden volumes and the tool labels. Never fails.
DiskOverview overview();

// Starts the tool named by `which` ("disks"; "restore" has no tool here) and returns at once.
Status open_tool(std::string_view which);

// One place of the system-managed space. JSON keys are the member names, in this order.
struct SystemItem {
  std::string key;
  std::string label;
  std::string note;
  std::uint64_t bytes = 0;
  bool partial = false;
  std::optional<std::string> path;  // the temporary files only
};

Json to_json(const SystemItem& item);
Json to_json(const std::vector<SystemItem>& items);

// Measures the places the system manages (swap files, older kernels, downloaded packages,
// temporary folders, crash reports, logs) below `root` ("/" but in tests), each with the two
// threads of a private pool, and lists those holding anything, largest first (places of equal
// size keep their fixed order). Stops measuring once `cancel` is set. Never fails.
std::vector<SystemItem> system_space(const Cancel& cancel, const std::filesystem::path& root = "/");

}  // namespace zembrol::disks
