#include "scan/rebuildable.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"
#include "platform/os/text.hpp"

namespace zembrol::rebuildable {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string_view> gradle_markers{"build.gradle", "build.gradle.kts", "settings.gradle",
                                                   "settings.gradle.kts"};
const std::vector<std::string_view> dotnet_markers{"*.csproj", "*.fsproj", "*.vbproj"};
const std::vector<std::string_view> python_markers{"pyproject.toml", "requirements.txt", "setup.py"};

struct Listed {
  std::string name;
  unsigned char type;  // DT_* (DT_UNKNOWN resolved with lstat)
};

// The entries of a folder. Empty when it cannot be listed. A link at the end of the path is
// followed only when `follow` is set.
std::vector<Listed> list(const fs::path& folder, bool follow = false) {
  std::vector<Listed> out;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    out.push_back({std::string(n), type});
  }
  ::closedir(dir);
  return out;
}

bool is_file_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool marker_holds(const fs::path& folder, std::string_view marker) {
  if (marker.starts_with("*.")) {
    std::string_view ext = marker.substr(2);
    for (const auto& e : list(folder)) {
      auto dot = e.name.rfind('.');
      if (dot == std::string::npos) continue;
      if (ascii_iequal(std::string_view(e.name).substr(dot + 1), ext) && is_file_followed(folder / e.name)) return true;
    }
    return false;
  }
  return is_file_followed(folder / std::string(marker));
}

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

const RebuildRule* rule_for(std::string_view name) {
  for (const auto& r : rules())
    if (r.name == name) return &r;
  return nullptr;
}

std::vector<Found> find(const fs::path& given) {
  // "~/Projects/" names the same folder as "~/Projects", and its projects the same way.
  fs::path root = given;
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  std::vector<Found> result;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // The projects folder itself may be a link (to another disk, say); nothing below it is followed.
    const bool top = depth == 0;
    struct stat folder_st;
    if ((top ? ::stat(folder.c_str(), &folder_st) : ::lstat(folder.c_str(), &folder_st)) != 0) continue;
    for (const auto& e : list(folder, top)) {
      if (e.type != DT_DIR) continue;  // links to folders are neither matched nor entered
      if (e.name == ".git" || e.name == "dist") continue;
      fs::path entry = folder / e.name;
      // A mount point is treated like a junction: neither matched nor entered.
      struct stat st;
      if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != folder_st.st_dev) continue;
      if (const RebuildRule* rule = rule_for(e.name)) {
        for (auto marker : rule->markers) {
          if (marker_holds(folder, marker)) {
            result.push_back({project_name(root, folder), entry, std::string(rule->name), std::string(rule->ecosystem)});
            break;
          }
        }
        continue;
      }
      if (depth > 4) continue;
      stack.emplace_back(std::move(entry), depth + 1);
    }
  }
  return result;
}

std::optional<Rebuildable> measure(const Found& found, const Cancel& cancel) {
  auto size = storage_analyzer::measure_size(found.path, cancel);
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

bool safe_for_git(const fs::path& path, const std::optional<std::string>& git) {
  if (!path.has_parent_path() || path.filename().empty() || path.filename() == "." || path.filename() == "..")
    return false;
  const fs::path parent = path.parent_path();
  bool in_repository = false;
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
  platform::RunSpec spec;
  spec.program = *git;
  // Repository hooks and file-system monitors are switched off on the command line, so that
  // asking a repository found on disk never runs a program that repository names.
  spec.args = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-C", parent.string(),
               "check-ignore", "-q", "--", path.filename().string()};
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
  spec.capture_stdout = false;
  spec.capture_stderr = false;
  spec.timeout = std::chrono::seconds(30);
  auto out = platform::run(spec);
  return out && out->success();
}

}  // namespace zembrol::rebuildable
