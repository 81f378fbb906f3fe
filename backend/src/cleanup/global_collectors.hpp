#pragma once
// What each category of the global cleanup proposes, here and now: the context of one scan, the
// dispatch on a category id, and the collectors of the user's own folders (installers, archives,
// old downloads and the per-folder rules). Collectors only read listings and metadata; they
// never open, change or remove anything.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "cleanup/global_cleanup.hpp"
#include "core/cancel.hpp"
#include "scan/risk_classifier.hpp"

namespace zembrol::global_cleanup {

// Built once per scan and lent to every collector.
struct Ctx {
  std::filesystem::path cache_dir;   // $XDG_CACHE_HOME, else ~/.cache
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path data_dir;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path home;
  Roots roots;
  GlobalConfig config;
  Cancel cancel;
  std::set<std::string> running;     // lower-cased names of the programs running when the scan began
};

// The context for a scan of `config` over the known-folder table `roots`.
Ctx make_ctx(const GlobalConfig& config, const Roots& roots, const Cancel& cancel);

// One proposed item.
struct Triple {
  std::filesystem::path path;
  std::optional<std::string> note;  // in the language current when it was built
  bool recommended = false;
};

// The items one category proposes, in the collector's order. The id is compared exactly; an id
// that names no collector (old_logs included) gives nothing.
std::vector<Triple> collect(std::string_view id, const Ctx& ctx);

// ---- shared by the collectors ----

struct Listed {
  std::string name;
  std::filesystem::path path;
  struct stat st;  // the entry's own metadata, a final link not followed
};
// The entries of one folder in listing order, without "." and ".."; entries whose metadata cannot
// be read are left out. None when the folder cannot be listed.
std::optional<std::vector<Listed>> list_folder(const std::filesystem::path& folder);

// Whether the path's own metadata can be read (a dangling link exists).
bool present(const std::filesystem::path& path);

// "Non modifié depuis {} jours" / "Not modified for {} days".
std::string age_note(std::uint64_t days);

// The files of a tree, depth first: the root is listed at depth 0 and folders down to
// `depth_limit` levels below it. The root may be a link to its folder (a user folder moved to
// another disk); below it, links and mount points are never followed, package folders
// (.app, .bundle …) and folders named node_modules, target or .git never entered. `file_test` is
// asked for every regular file of a listed folder. Stops at the next folder once cancelled.
using FileTest = std::function<void(const std::filesystem::path& path, const struct statx& meta)>;
void bounded_walk(const std::filesystem::path& root, unsigned depth_limit, const Cancel& cancel,
                  const FileTest& file_test);

// The extension rule of the per-folder rules: trimmed, leading dots removed, lower-cased, empty
// entries dropped. An empty result takes every file.
std::vector<std::string> normalise_extensions(const std::vector<std::string>& extensions);

}  // namespace zembrol::global_cleanup
