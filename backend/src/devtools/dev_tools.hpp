#pragma once
// The package-manager caches (npm, pnpm, Yarn) and the developer actions: a cache emptied by its
// tool's own command, "cargo clean" in a Cargo project of the home folder, and the removal of a
// Docker image no container uses. Every program runs from an argument vector, never a shell.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/history_manager.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::developer_tools::tools {

struct ToolStatus {
  std::string id;
  std::string command;  // the clean command, as shown to the user
  bool available = false;
  std::string cachePath;
  std::optional<std::uint64_t> cacheBytes;
};

struct ToolResult {
  std::uint64_t freedBytes = 0;
  std::string output;
};

Json to_json(const ToolStatus& s);
Json to_json(const ToolResult& r);

// How long a tool may take before it counts as unavailable (folder command) or failed (clean).
struct Limits {
  std::chrono::milliseconds folder{std::chrono::seconds(10)};
  std::chrono::milliseconds clean{std::chrono::minutes(10)};
};

// The tool's cache folder: the last line of what the folder command prints on standard output
// (npm's with "_cacache" added), when it is an absolute path. A notice on standard error, a
// failure or the time limit gives none.
std::optional<std::filesystem::path> cache_dir(const std::string& id, const Limits& limits = {});

// npm, pnpm and Yarn, in that order, examined in parallel.
std::vector<ToolStatus> status(const Limits& limits = {});

Result<ToolResult> clean(const std::string& id, const Limits& limits = {});

// `project` as typed; it must resolve to a folder inside `home` holding a Cargo.toml.
Result<ToolResult> cargo_clean(const std::string& project, const std::filesystem::path& home,
                               const Limits& limits = {});

// `program` is the docker program (docker_analyzer::docker_program for the machine's own).
Result<ToolResult> docker_remove_image(const std::string& id, const std::string& program);

// "tool", "cargo" or "docker": runs the action and journals a success ({kind, detail, freedBytes}).
Result<ToolResult> run_action(const std::string& kind, const std::string& target, const History& history,
                              const std::filesystem::path& home, const std::string& docker_program,
                              const Limits& limits = {});

}  // namespace zembrol::developer_tools::tools
