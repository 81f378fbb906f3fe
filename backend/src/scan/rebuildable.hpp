#pragma once
// Folders inside software projects that a build or a package manager recreates on demand
// (build output, framework caches, installed dependencies, virtual environments).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"

namespace zembrol::rebuildable {

struct RebuildRule {
  std::string_view name;
  std::vector<std::string_view> markers;  // "*.ext": any file with that extension, ASCII case ignored
  std::string_view ecosystem;
  std::string_view rebuild;
  bool recommended;
  bool dependency;
};

struct Found {
  std::string project;
  std::filesystem::path path;
  std::string kind;
  std::string ecosystem;
};

struct Rebuildable {
  std::string project;
  std::string path;
  std::string kind;
  std::string ecosystem;
  std::uint64_t bytes = 0;
  bool partial = false;
  std::uint64_t modifiedUnix = 0;
};

Json to_json(const Rebuildable& r);

const std::vector<RebuildRule>& rules();
// The rule whose name is exactly `name`.
const RebuildRule* rule_for(std::string_view name);

// Depth-first search of a projects folder: folders down to depth 5 are listed; a folder named by
// a rule is never entered, nor ".git", "dist", links or mount points.
std::vector<Found> find(const std::filesystem::path& root);

// Measured on `threads` threads; nothing when cancelled.
std::optional<Rebuildable> measure(const Found& found, const Cancel& cancel, unsigned threads = 1);

// Whether removing the folder is harmless for a Git working tree around it: true outside any
// repository, else what `git check-ignore` says (false when git cannot be asked).
bool safe_for_git(const std::filesystem::path& path, const std::optional<std::string>& git);

}  // namespace zembrol::rebuildable
