#pragma once
// The Git project report: every Git repository under the user's development folders, with what
// exists only on this computer (uncommitted, untracked, unpushed and stashed work, no remote) and
// its rebuildable build folders that Git ignores. Every fact comes from the real git program, run
// so that nothing a repository names (hooks, filters, signature programs, fsmonitor) is started.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "scan/filesystem_scanner.hpp"
#include "scan/risk_classifier.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::git_projects {

struct GitProject {
  Entry entry;  // the repository folder; `allocated` null when its measure was cancelled
  std::optional<std::int64_t> lastCommitUnix;
  std::string branch;  // "HEAD" on a detached head, "" when git cannot tell
  bool hasRemote = false;
  std::uint32_t dirty = 0;
  std::uint32_t untracked = 0;
  std::uint32_t unpushed = 0;
  std::uint32_t stashes = 0;
  bool synced = false;
  std::vector<std::string> warnings;
  std::vector<Entry> rebuildable;
  std::uint64_t rebuildableBytes = 0;
};

// The Entry's keys, then the record's, in declaration order.
Json to_json(const GitProject& p);

// The git program and how long one run of it may take (its process group is killed then).
struct Git {
  std::string program = "git";
  std::chrono::milliseconds limit{std::chrono::seconds(30)};
};

// One run in the repository with the fixed options and environment of `platform::git_spec`, plus
// `config` ("-c" pairs); standard output, or nothing when git cannot start, fails or reaches the limit.
std::optional<std::string> git(const Git& git, const std::filesystem::path& repo, const std::vector<std::string>& args,
                               const std::vector<std::string>& config = {});

// One repository; nothing when the folder's own metadata cannot be read. The caller holds the
// index's read lock. Size measures stop when `cancel` fires. Every filter driver that the local
// configuration of the repository, or of a checked-out submodule git status looks into, defines
// is blanked for the status; when one of those cannot be read, the status stays out of the
// submodules and the repository's state counts as unknown.
std::optional<GitProject> inspect(const Git& git, const std::filesystem::path& repo, const ScanIndex* index,
                                  const Roots& roots, const Cancel& cancel);

// The repositories under the search roots (development folders, ~/Documents/GitHub, the absolute
// extras), sorted by path: no link followed, no mount entered, no repository entered, folders
// listed down to depth 5, skipped names and the user's exclusions passed over.
std::vector<std::filesystem::path> find_repositories(const std::vector<std::filesystem::path>& extra,
                                                     const Roots& roots, const Cancel& cancel);

// The whole report. `send` gets each message ({"kind": "progress", done, total, current} or
// {"kind": "done", projects, gitAvailable}); it is not called once `cancel` has fired. `limit`
// bounds each git run.
void run(const std::vector<std::filesystem::path>& extra, IndexCell& index, const Roots& roots, const Cancel& cancel,
         const std::function<void(Json)>& send, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zembrol::git_projects
