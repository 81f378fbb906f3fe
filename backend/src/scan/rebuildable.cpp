/*
 * Finds folders in a projects tree that a build tool or package manager recreates, sizes them, and
 * judges whether removing one would disturb a Git working tree. `find` walks the tree and matches
 * folder names against the fixed table of `rules`; a match is kept only when one of the rule's
 * marker files sits in the same folder. `measure` turns one `Found` into a `Rebuildable` by sizing
 * it through storage_analyzer. `safe_for_git` consults git only when a .git entry lies at or above
 * the folder's parent.
 */
#include "scan/rebuildable.hpp"

#include <sys/stat.h>

#include "platform/git_run.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::rebuildable {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string_view> gradle_markers{"build.gradle", "build.gradle.kts", "settings.gradle",
                                                   "settings.gradle.kts"};
const std::vector<std::string_view> dotnet_markers{"*.csproj", "*.fsproj", "*.vbproj"};
const std::vector<std::string_view> python_markers{"pyproject.toml", "requirements.txt", "setup.py"};

// `stat` follows links, so a link to a regular file counts as a marker, while a broken link or a
// folder does not.
bool is_file_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the 26 ASCII letters are folded; every other byte must match exactly, so "CsProj" equals
// "csproj".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A "*.ext" marker lists the folder's entries without entering any of them. It stops at the first
// name whose text after its last dot matches ext, ignoring ASCII case, and that is a regular file
// once links are followed: "App.CSPROJ" matches "*.csproj". Any other marker is one exact file
// name checked beside the folder.
bool marker_holds(const fs::path& folder, std::string_view marker) {
  if (marker.starts_with("*.")) {
    std::string_view ext = marker.substr(2);
    bool found = false;
    tree_walk::each(folder, {}, [&](tree_walk::Folder& f, const tree_walk::Entry& e) {
      // The last dot is used, and a name that is only ".csproj" matches too, since a dot at
      // position 0 is not excluded.
      auto dot = e.name.rfind('.');
      if (dot != std::string_view::npos && ascii_iequal(e.name.substr(dot + 1), ext) &&
          is_file_followed(f.child(e.name))) {
        found = true;
        return tree_walk::Step::stop;
      }
      return tree_walk::Step::skip;
    });
    return found;
  }
  return is_file_followed(folder / std::string(marker));
}

// Example: root ~/Projects and parent ~/Projects/web/app give "web/app". A folder found directly
// in the root takes the root's own last component as its project name.
std::string project_name(const fs::path& root, const fs::path& parent) {
  if (parent == root) return os::utf8_lossy(root.filename().string());
  return os::utf8_lossy(parent.lexically_relative(root).string());
}

}  // namespace

Json to_json(const Rebuildable& r) {
  Json j = Json::object();
  j["project"] = r.project;
  j["path"] = r.path;
  j["kind"] = r.kind;
  j["ecosystem"] = r.ecosystem;
  j["bytes"] = r.bytes;
  j["partial"] = r.partial;
  j["modifiedUnix"] = r.modifiedUnix;
  return j;
}

// Each row gives the folder name, its markers (any one suffices), ecosystem, rebuild command, and
// the recommended and dependency flags. The names are all distinct, so at most one row fits a
// name. The table is built once, on the first call.
const std::vector<RebuildRule>& rules() {
  static const std::vector<RebuildRule> table = {
      {"target", {"Cargo.toml"}, "Rust", "cargo build", true, false},
      {"node_modules", {"package.json"}, "Node.js", "npm install", false, true},
      {".next", {"package.json"}, "Node.js", "npm run build", true, false},
      {".nuxt", {"package.json"}, "Node.js", "npm run build", true, false},
      {".svelte-kit", {"package.json"}, "Node.js", "npm run build", true, false},
      {".angular", {"package.json"}, "Node.js", "ng build", true, false},
      {".turbo", {"package.json"}, "Node.js", "turbo run build", true, false},
      {".parcel-cache", {"package.json"}, "Node.js", "parcel build", true, false},
      {".venv", python_markers, "Python", "pip install", false, true},
      {"venv", python_markers, "Python", "pip install", false, true},
      {"vendor", {"composer.json"}, "PHP", "composer install", false, true},
      {"Pods", {"Podfile"}, "CocoaPods", "pod install", false, true},
      {".gradle", gradle_markers, "Gradle", "gradle build", true, false},
      {"build", gradle_markers, "Gradle", "gradle build", false, false},
      {"obj", dotnet_markers, ".NET", "dotnet build", true, false},
      {"bin", dotnet_markers, ".NET", "dotnet build", false, false},
  };
  return table;
}

// Exact, case-sensitive comparison. The pointer refers into the static table and stays valid for
// the program's lifetime.
const RebuildRule* rule_for(std::string_view name) {
  for (const auto& r : rules())
    if (r.name == name) return &r;
  return nullptr;
}

std::vector<Found> find(const fs::path& given) {
  // "~/Projects/" names the same folder as "~/Projects", and its projects the same way.
  fs::path root = given;
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  // Trailing separators are dropped first: "~/Projects/" has an empty filename, so it becomes
  // "~/Projects". "/" has no relative path and stays as it is.
  std::vector<Found> result;
  tree_walk::Options o;
  // The projects folder itself may be a link (to another disk, say); nothing below it is followed.
  o.follow_root_link = true;
  // Links to folders and mount points are neither matched nor entered.
  tree_walk::each(root, o, [&](tree_walk::Folder& f, const tree_walk::Entry& e) {
    // Files and folders on another mount are skipped before any name test.
    if (e.kind != tree_walk::Kind::folder || e.mount) return tree_walk::Step::skip;
    if (e.name == ".git" || e.name == "dist") return tree_walk::Step::skip;
    // A folder named by a rule is skipped whether or not a marker holds, so a node_modules nested
    // inside a matched one is not reported again. A "build" folder with no Gradle file beside it
    // is neither reported nor searched.
    if (const RebuildRule* rule = rule_for(e.name)) {
      const fs::path folder = f.path();
      for (auto marker : rule->markers) {
        if (marker_holds(folder, marker)) {
          // The kind is the rule's folder name, and the project is named from the folder that
          // holds the match.
          result.push_back({project_name(root, folder), f.child(e.name), std::string(rule->name),
                            std::string(rule->ecosystem)});
          break;
        }
      }
      return tree_walk::Step::skip;
    }
    // Only folders whose depth is at most 4 are entered, which bounds how far below the root the
    // search goes.
    return f.depth() > 4 ? tree_walk::Step::skip : tree_walk::Step::enter;
  });
  return result;
}

// A missing size gives nothing, and a partial measurement is passed on in `partial`. The
// modification time follows links and stays 0 when `stat` fails.
std::optional<Rebuildable> measure(const Found& found, const Cancel& cancel, unsigned threads) {
  auto size = storage_analyzer::measure_size(found.path, cancel, threads);
  if (!size) return std::nullopt;
  Rebuildable r;
  r.project = found.project;
  r.path = os::utf8_lossy(found.path.string());
  r.kind = found.kind;
  r.ecosystem = found.ecosystem;
  r.bytes = size->bytes;
  r.partial = size->partial;
  struct stat st;
  if (::stat(found.path.c_str(), &st) == 0) r.modifiedUnix = platform::mtime_secs(st);
  return r;
}

// Paths without a parent, or whose last component is empty, "." or "..", are refused. For those,
// the parent and the name passed to git would not identify the folder.
bool safe_for_git(const fs::path& path, const std::optional<std::string>& git) {
  if (!path.has_parent_path() || path.filename().empty() || path.filename() == "." || path.filename() == "..")
    return false;
  const fs::path parent = path.parent_path();
  bool in_repository = false;
  // Looks for a .git entry from the parent upward, using lstat so a .git file or link counts. For
  // the relative "a/b" it tries "a/.git", then ".git" in the current folder, then stops on the
  // empty path.
  for (fs::path dir = parent;; dir = dir.parent_path()) {
    struct stat st;
    if (::lstat((dir / ".git").c_str(), &st) == 0) {
      in_repository = true;
      break;
    }
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  if (!in_repository) return true;
  if (!git) return false;
  // `git check-ignore -q` exits with success only when the name is ignored, and it prints nothing,
  // so only the exit status is read. A folder that is not ignored, or a git that cannot run, gives
  // false.
  auto spec = platform::git_spec(*git, parent, {"check-ignore", "-q", "--", path.filename().string()});
  spec.capture_stdout = false;
  auto out = platform::run(spec);
  return out && out->success();
}

}  // namespace zembrol::rebuildable
