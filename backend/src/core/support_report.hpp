#pragma once
// The diagnostic report: a short Markdown description of the system, the settings, the last scan
// and the recent history, in the interface language. By default every path in it is masked so it
// can be shared; `full` keeps the paths, with the home folder written "~".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_manager.hpp"
#include "core/json_io.hpp"
#include "core/settings_manager.hpp"

namespace zembrol {

struct AppState;

namespace support_report {

struct LastScan {
  std::string root;
  // `allocated`, `logical`, `files`, `dirs`, `denied`, `cloudOnly` of the scan's root.
  Json rootStats = Json::object();
};

// What the report needs of the application's stores.
struct Inputs {
  std::optional<LastScan> last_scan;
  std::vector<Json> history;  // newest first, at most 500
  Settings settings;
  bool ai_key = false;
  std::uint64_t last_check_unix = 0;
};

// What the report reads of the machine.
struct Facts {
  std::string home;
  std::uint64_t now = 0;
  std::string arch;
  std::optional<std::string> os;  // long name and version
  std::string kernel;
  unsigned processors = 0;
  std::uint64_t memory = 0;
  std::optional<platform::VolumeSpace> system_disk;
  bool on_battery = false;
  std::optional<std::uint64_t> idle_seconds;
};

// Reads the facts of this machine now; `home` as given.
Facts system_facts(std::string home);

std::string build(const Inputs& inputs, const Facts& facts, bool full);

// A path under `home` (matched by whole components) starts with "~". Masked, only the first
// component after the prefix survives and the last becomes "*.{extension}" or "…".
std::string mask(std::string_view path, std::string_view home, bool full);

// Masks the paths inside a free text (a failure message). In full, the home folder becomes "~";
// masked, the text from the first path on is masked as one path (a final full stop kept).
std::string masked_text(std::string_view text, std::string_view home, bool full);

// YYYY-MM-DD of the UTC day.
std::string date(std::uint64_t seconds);

}  // namespace support_report

// Gathers the inputs from the shared state (the scan index under its read lock, the stores
// through their own locks) and builds the report.
std::string build_support_report(const AppState& state, bool full);

}  // namespace zembrol
