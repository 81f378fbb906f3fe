#pragma once
// The editor inventory: what JetBrains IDEs and the VS Code family (Cursor, VS Code) leave on
// disk beside their current installation, measured and explained, for the user to hand chosen
// folders to the cleanup engine. It only reads the file system.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_io.hpp"
#include "scan/filesystem_scanner.hpp"
#include "scan/risk_classifier.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::ide_cleanup {

// A folder a family function found, before it is measured.
struct IdeCandidate {
  std::filesystem::path path;
  std::string itemKind;  // "cache", "settings", "logs", "cachedData", "vsix", "extension"
  std::string version;
  std::string status;    // "current", "old", "uninstalled"
  bool recommended = false;
  std::string note;      // in the language current when it was found
};

// Product display name → (installed version, its folders).
using ProductMap = std::map<std::string, std::pair<std::optional<std::string>, std::vector<IdeCandidate>>>;

// The Entry's keys, then the candidate's; `entry.allocated` is always set.
struct IdeItem {
  Entry entry;
  std::string itemKind;
  std::string version;
  std::string status;
  bool recommended = false;
  std::string note;
};

struct IdeProduct {
  std::string name;
  std::string family;  // "jetbrains" or "vscode"
  std::optional<std::string> installedVersion;
  std::vector<IdeItem> items;
  std::uint64_t reclaimable = 0;  // bytes of the recommended items
};

Json to_json(const IdeItem& item);
Json to_json(const IdeProduct& product);

// The digit runs of the text read as numbers (a run too large for 64 bits reads 0); every other
// character separates. Keys compare element by element, a prefix being smaller.
std::vector<std::uint64_t> version_key(std::string_view text);

// A data-folder name split into a product prefix and a version: the version starts at the first
// digit, holds only digits and dots, at least one dot, at least 6 bytes; the prefix is not empty.
std::optional<std::pair<std::string, std::string>> split_versioned(std::string_view name);

// The family functions. `system_root` stands for "/" where the system's install folders (/opt,
// /snap, /usr/share) are looked for; tests point it at a fixture.
ProductMap jetbrains(const Roots& roots, const std::filesystem::path& system_root = "/");
ProductMap vscode_family(const Roots& roots, const std::filesystem::path& system_root = "/");

// Every product of both families, measured (sizes from the index where it covers a folder),
// items by version then size, products by reclaimable bytes. The caller holds the index's read
// lock. Never fails.
std::vector<IdeProduct> inventory(const ScanIndex* index, const Roots& roots,
                                  const std::filesystem::path& system_root = "/");

}  // namespace zembrol::ide_cleanup
