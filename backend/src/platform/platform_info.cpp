// The platform description the interface adapts to, and the user's folders.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::platform {

namespace fs = std::filesystem;

// Lowercase names sent to the interface. A value outside the enum falls back to "linux".
std::string_view os_text(Os os) {
  switch (os) {
    case Os::macOS: return "macos";
    case Os::Windows: return "windows";
    case Os::Linux: return "linux";
  }
  return "linux";
}

Json to_json(const PlatformInfo& info) {
  Json j = Json::object();
  j["os"] = os_text(info.os);
  j["home"] = info.home;
  j["separator"] = info.separator;
  j["fileManager"] = info.file_manager;
  j["apps"] = info.apps;
  j["snapshots"] = info.snapshots;
  j["managed"] = info.managed;
  return j;
}

// True only when a regular file named managed-install sits in the executable's folder. A bare name
// with no folder part is never managed.
bool managed_install(const fs::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) return false;
  struct stat st;
  // Only a file counts; its content is never read.
  return ::stat((executable.parent_path() / "managed-install").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Most fields are fixed for this Linux build. Only home, the file manager label and managed depend
// on the running system, and managed is false when the executable's link cannot be read.
PlatformInfo info() {
  PlatformInfo p;
  p.os = Os::Linux;
  p.home = os::utf8_lossy(home().native());
  p.separator = "/";
  p.file_manager = file_manager();
  p.apps = true;
  p.snapshots = false;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  p.managed = !ec && managed_install(exe);
  return p;
}

// HOME wins when it is set and non-empty. Otherwise the password database entry for the real user
// id is read, using a 16384-byte buffer when the system gives no size hint. An empty path means
// neither source gave a home.
fs::path home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
  passwd pw;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return {};
}

namespace {

// Only absolute values count. An unset, empty or relative variable reads as missing, so callers
// fall back to the home-based default.
std::optional<fs::path> absolute_variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

}  // namespace

// Each kind uses its XDG variable when it is absolute, otherwise the usual folder under home();
// for example, an unset XDG_CACHE_HOME gives home()/.cache.
fs::path xdg_home(XdgHome which) {
  switch (which) {
    case XdgHome::data:
      if (auto v = absolute_variable("XDG_DATA_HOME")) return *v;
      return home() / ".local/share";
    case XdgHome::config:
      if (auto v = absolute_variable("XDG_CONFIG_HOME")) return *v;
      return home() / ".config";
    case XdgHome::cache:
      if (auto v = absolute_variable("XDG_CACHE_HOME")) return *v;
      return home() / ".cache";
  }
  return home();
}

// The variable is split on ":" and only absolute entries are kept; for example, "rel:/opt/share:"
// gives just "/opt/share". When the variable is unset or keeps nothing, the standard defaults are
// used instead.
std::vector<fs::path> xdg_dirs(XdgDirs which) {
  const char* name = which == XdgDirs::data ? "XDG_DATA_DIRS" : "XDG_CONFIG_DIRS";
  std::vector<fs::path> out;
  if (const char* v = std::getenv(name)) {
    std::string_view rest(v);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view part = rest.substr(0, colon);
      // Relative entries are invalid by the XDG rules and ignored.
      if (!part.empty() && part.front() == '/') out.emplace_back(std::string(part));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (out.empty()) {
    if (which == XdgDirs::data) out = {"/usr/local/share", "/usr/share"};
    else out = {"/etc/xdg"};
  }
  return out;
}

// The first member is the cache folder and the second the config folder. On Linux, any home other
// than the current user's (compared after normalization) always gets the fixed ".cache" and
// ".config" under it.
Layout layout(const fs::path& home_folder, Os os) {
  switch (os) {
    case Os::macOS: return {home_folder / "Library/Caches", home_folder / "Library/Application Support"};
    case Os::Windows: return {home_folder / "AppData/Local", home_folder / "AppData/Roaming"};
    case Os::Linux: break;
  }
  Layout out{home_folder / ".cache", home_folder / ".config"};
  // The user's own home follows the XDG folders the session names, as their programs do.
  if (!home_folder.empty() && node_text(home_folder.native()) == node_text(home().native())) {
    if (auto cache = absolute_variable("XDG_CACHE_HOME")) out.first = *cache;
    if (auto config = absolute_variable("XDG_CONFIG_HOME")) out.second = *config;
  }
  return out;
}

// Applies the same rule as layout, for data: the environment override counts only when home_folder
// normalizes to the current user's home.
fs::path data_home(const fs::path& home_folder) {
  if (!home_folder.empty() && node_text(home_folder.native()) == node_text(home().native()))
    if (auto data = absolute_variable("XDG_DATA_HOME")) return *data;
  return home_folder / ".local/share";
}

}  // namespace zembrol::platform
