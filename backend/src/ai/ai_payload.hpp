#pragma once
// What the AI advisor may send about one item: a small metadata record, never file contents,
// with the names of personal and cloud items masked unless the user allows them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"
#include "core/settings_manager.hpp"
#include "scan/filesystem_scanner.hpp"
#include "scan/risk_classifier.hpp"

namespace zembrol::ai {

struct AiPayload {
  std::string system;  // "macOS", "Windows" or "Linux": the OS the roots were built for
  std::string path;    // short path, or its masked form
  std::string kind;    // "dossier", "lien symbolique" or "fichier", in French always
  std::string extension;
  std::optional<std::uint64_t> allocatedBytes;
  std::optional<std::uint64_t> logicalBytes;
  std::optional<std::uint64_t> files;
  std::optional<std::string> created;   // UTC calendar days, "YYYY-MM-DD"
  std::optional<std::string> modified;
  bool cloudOnly = false;  // no placeholders on Linux
  std::string riskLevel;
  std::string riskReason;
  std::vector<std::string> children;
};

// Keys in field order, every member written.
Json to_json(const AiPayload& p);

// Reads the item itself (a final link is described, never followed); folder totals come only from
// `index`. Fails with "Cet élément n'existe plus." / "This item no longer exists.".
Result<AiPayload> build_payload(const std::string& path, const ScanIndex* index, const Roots& roots, bool hide_names);

// The payload as the settings ask for it (names hidden unless `aiShowNames`), built under the scan
// index's read lock.
Result<AiPayload> describe(const SettingsStore& settings, const IndexCell& index, const Roots& roots,
                           const std::string& path);

// "~" and the components below the home folder joined with "/", else the path as text.
std::string short_path(std::string_view path, std::string_view home);

// A personal item's path with the folders after the second part and its name replaced:
// ~/Documents/…/fichier.pdf. Paths of fewer than 3 parts stay as they are.
std::string masked_path(std::string_view short_path, std::string_view extension, bool folder);

}  // namespace zembrol::ai
