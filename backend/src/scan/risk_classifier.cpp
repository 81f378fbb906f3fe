/*
 * Classifies a path into one of four risk levels with a reason, and builds the `Roots` folder
 * lists the classification compares against. `Roots::for_os` fills the lists from a per-platform
 * table of home-relative paths. `Roots::system` refines them from XDG user-dirs, cloud providers,
 * environment variables, temporary folders and external volumes. `classify_rule` gathers a `Facts`
 * record for one path and lets `decide` pick the first rule that applies. `FolderRisk` works out
 * the same facts once for a folder, so each of its children is classified from its name alone.
 * Every path comparison goes component by component through `Components`.
 */
#include "scan/risk_classifier.hpp"

#include <array>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/i18n.hpp"
#include "system/cloud_space.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace {

// Walks the components of a path text without allocating: the root "/" first when the path is
// absolute, then the names; empty and "." components are skipped, except a leading "." of a
// relative path, which stays (as in the node id).
class Components {
 public:
  explicit Components(std::string_view s) : s_(s) {}

  // Example: "/a//./b/" yields "/", "a", "b"; "./x" yields ".", "x". `pos_` may run one past the
  // end, which simply ends the loop.
  bool next(std::string_view& out) {
    if (first_) {
      first_ = false;
      if (!s_.empty() && s_[0] == '/') {
        out = s_.substr(0, 1);
        pos_ = 1;
        return true;
      }
    }
    while (pos_ < s_.size()) {
      std::size_t start = pos_;
      std::size_t end = s_.find('/', start);
      if (end == std::string_view::npos) end = s_.size();
      pos_ = end + 1;
      if (end == start) continue;
      std::string_view name = s_.substr(start, end - start);
      if (name == "." && start != 0) continue;
      out = name;
      return true;
    }
    return false;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool first_ = true;
};

// The views point into `s`, so the text must outlive the returned vector.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  Components c(s);
  std::string_view part;
  while (c.next(part)) out.push_back(part);
  return out;
}

// Whether a path has any name below the root: "" and "/" have none.
bool has_names(std::string_view s) {
  // "/" is skipped here, so only a real name makes the answer true.
  Components c(s);
  std::string_view part;
  while (c.next(part))
    if (part != "/") return true;
  return false;
}

// Exact match on any single component, at any depth.
bool any_component(const std::vector<std::string_view>& parts, std::string_view name) {
  for (auto p : parts)
    if (p == name) return true;
  return false;
}

// The freedesktop trash folders on file systems other than home's: $topdir/.Trash (with its
// per-user subfolders) and $topdir/.Trash-$uid.
bool is_trash_name(std::string_view name) {
  if (name == ".Trash") return true;
  constexpr std::string_view prefix = ".Trash-";
  // Needs at least one character after ".Trash-" and only digits there: ".Trash-1000" matches,
  // while ".Trash-" and ".Trash-1000x" do not.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// Because the comparison is by component, "/home/u/Documents2" does not lie under
// "/home/u/Documents".
bool starts_with_any(std::string_view path, const std::vector<fs::path>& list) {
  for (const auto& p : list)
    if (paths::starts_with(path, p.native())) return true;
  return false;
}

bool equals_any(std::string_view path, const std::vector<fs::path>& list) {
  for (const auto& p : list)
    if (paths::equal(path, p.native())) return true;
  return false;
}

// The text after the last dot of a name; none when the only dot is the first character.
std::optional<std::string_view> extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// ASCII lower-casing gives the same answer as the full Unicode mapping for the database
// extensions: the only non-ASCII characters whose lower case is ASCII are the Kelvin sign (k) and
// none of the names below has a k.
bool is_database_extension(std::string_view ext) {
  // Letters are folded to lower case in a copy, and the result must then equal one of the six
  // names exactly.
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* e : {"db", "vscdb", "realm", "sqlite", "sqlite3", "sqlitedb"})
    if (lower == e) return true;
  return false;
}

// Whether the folder made of parts[0, target) holds a regular file Cargo.toml (links followed).
bool has_cargo_manifest(const std::vector<std::string_view>& parts, std::size_t target) {
  // No separator is added after the root "/": ["/","home","p"] with target 3 gives
  // "/home/p/Cargo.toml", and ["a","b"] gives "a/b/Cargo.toml". Components are never empty, so the
  // text is not empty here.
  if (target == 0) return false;  // a relative "target" has no parent
  std::string manifest;
  for (std::size_t k = 0; k < target; ++k) {
    if (k > 0 && parts[k - 1] != "/") manifest += '/';
    manifest += parts[k];
  }
  if (manifest.back() != '/') manifest += '/';
  manifest += "Cargo.toml";
  struct stat st;
  return ::stat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The nearest folder named "target" at or above the path, and a manifest beside it. Outer
// "target" folders are never tried.
bool cargo_target(const std::vector<std::string_view>& parts) {
  // `i` ends one past the last "target", so the manifest is looked for in parts[0, i-1), the
  // folder holding it. Example: ["/","p","target","debug"] checks "/p/Cargo.toml".
  std::size_t i = parts.size();
  while (i > 0 && parts[i - 1] != "target") --i;
  if (i == 0) return false;
  return has_cargo_manifest(parts, i - 1);
}

// Six lists of paths relative to home, plus the folder name that holds application configuration.
struct Table {
  std::vector<const char*> structural, personal, development, caches, sensitive, cloud;
  const char* config;
};

// The tables are built once. Any value the switch does not return for falls through to the Linux
// table.
const Table& table_of(platform::Os os) {
  static const Table windows{
      {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Favorites", "Contacts", "Links",
       "Saved Games", "Searches", "OneDrive", "AppData", "AppData/Local", "AppData/Roaming", "AppData/LocalLow",
       "AppData/Local/Temp", "AppData/Local/Programs", "AppData/Local/Packages", "AppData/Local/Microsoft",
       "AppData/Roaming/Microsoft", "source", "source/repos", ".cargo"},
      {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"},
      {"source/repos", "Projects", "code", "dev", "Sites"},
      {"AppData/Local/Temp", "AppData/Local/npm-cache/_cacache", "AppData/Local/pnpm/store",
       "AppData/Local/Yarn/Cache", "AppData/Local/pip/Cache", ".cargo/registry/cache", ".gradle/caches",
       "AppData/Local/CrashDumps", "AppData/Local/D3DSCache", "AppData/Local/Microsoft/Windows/INetCache",
       "AppData/Local/Google/Chrome/User Data/Default/Cache",
       "AppData/Local/Microsoft/Edge/User Data/Default/Cache"},
      {"AppData/Roaming/Cursor/User", "AppData/Roaming/Code/User", ".ssh", ".gnupg",
       "AppData/Roaming/Microsoft/Protect", "AppData/Roaming/Microsoft/Credentials",
       "AppData/Local/Microsoft/Credentials", "AppData/Local/Microsoft/Outlook", "AppData/Local/Docker/wsl"},
      {"OneDrive", "Dropbox", "Google Drive"},
      "AppData/Roaming"};
  // Only the rows of this table that are known here; it is never built on this platform except
  // by an explicit `for_os`.
  static const Table macos{
      {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music", "Public", "Applications", "Library",
       "Library/Application Support", "Library/Caches", "Sites", "Projects", "Developer", ".cargo", ".npm",
       "Library/Mobile Documents", "Library/Mobile Documents/com~apple~CloudDocs", "Library/CloudStorage"},
      {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music"},
      {"Sites", "Projects", "Developer", "code", "dev"},
      {"Library/Caches", "Library/Logs", "Library/Developer/Xcode/DerivedData"},
      {"Library/Keychains", "Library/Mail", "Pictures/Photos Library.photoslibrary", ".ssh"},
      {"Library/Mobile Documents", "Library/CloudStorage"},
      "Library/Application Support"};
  static const Table linux_table{
      {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Public", "Templates", ".cache",
       ".config", ".local", ".local/share", ".local/state", ".cargo", ".npm", "snap", "Projects", "projects",
       "code", "dev"},
      {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"},
      {"Projects", "projects", "code", "dev", "src", "Sites", "workspace"},
      {".cache", ".npm/_cacache", ".local/share/pnpm/store", ".cargo/registry/cache", ".gradle/caches"},
      {".ssh", ".gnupg", ".config/Cursor/User", ".config/Code/User", ".local/share/keyrings", ".password-store",
       ".mozilla", ".thunderbird"},
      {"Dropbox", "Nextcloud", "OneDrive"},
      ".config"};
  switch (os) {
    case platform::Os::macOS: return macos;
    case platform::Os::Windows: return windows;
    case platform::Os::Linux: break;
  }
  return linux_table;
}

// Each row is joined under `home`, keeping the rows' order.
std::vector<fs::path> joined(const fs::path& home, const std::vector<const char*>& rows) {
  std::vector<fs::path> out;
  out.reserve(rows.size());
  for (const char* r : rows) out.push_back(home / r);
  return out;
}

// One value of user-dirs.dirs: a double-quoted text starting with "$HOME" or "/", where a
// backslash escapes the next character. Nothing for any other form.
std::optional<fs::path> user_dirs_value(std::string_view raw, const fs::path& home, bool& is_home) {
  // Trailing spaces, tabs and carriage returns are trimmed, then the value must both start and end
  // with a double quote.
  is_home = false;
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string text;
  // A backslash is dropped and the next character is kept as it is. A lone backslash at the end is
  // kept.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    text += raw[i];
  }
  std::string_view v = text;
  // "$HOME/Music" gives home + "/Music", and "$HOMEX" is rejected. "$HOME" or "$HOME/" names home
  // itself: it sets is_home and gives nothing.
  if (v.substr(0, 5) == "$HOME") {
    std::string_view rest = v.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    if (!has_names(rest)) {
      is_home = true;
      return std::nullopt;
    }
    if (home.empty()) return std::nullopt;
    return fs::path(home.native() + std::string(rest));
  }
  // Any other accepted value is an absolute path; one equal to home by component is treated like
  // "$HOME".
  if (v.empty() || v.front() != '/') return std::nullopt;
  if (!home.empty() && paths::equal(v, home.native())) {
    is_home = true;
    return std::nullopt;
  }
  return fs::path(text);
}

}  // namespace

namespace paths {

// Every component of `prefix` must match the leading components of `path`. An empty prefix yields
// no component and matches any path, and "/" keeps absolute and relative paths apart.
bool starts_with(std::string_view path, std::string_view prefix) {
  Components a(path), b(prefix);
  std::string_view pa, pb;
  while (b.next(pb)) {
    if (!a.next(pa) || pa != pb) return false;
  }
  return true;
}

// Example: "/a/b/" equals "/a//b", but "a/b" does not equal "/a/b".
bool equal(std::string_view x, std::string_view y) {
  Components a(x), b(y);
  std::string_view pa, pb;
  while (true) {
    bool more_a = a.next(pa), more_b = b.next(pb);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (pa != pb) return false;
  }
}

// Example: path "/h/u/Docs/x" with base "/h/u" gives "Docs/x"; a path equal to its base gives "".
std::optional<std::string> relative_to(std::string_view path, std::string_view base) {
  if (!starts_with(path, base)) return std::nullopt;
  std::size_t skip = split(base).size();
  std::string out;
  std::size_t i = 0;
  for (auto part : split(path)) {
    if (i++ < skip) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace paths

// Adds the cache folders and the User settings folder of both editors under the table's config
// folder. `user_dirs` starts in the order Downloads, Desktop, Documents, which `system` relies on
// when it overwrites them by slot. Exclusions, volumes and temporary folders are left empty here.
Roots Roots::for_os(const fs::path& home, platform::Os os) {
  const Table& t = table_of(os);
  Roots r;
  r.home = home;
  r.caches = joined(home, t.caches);
  r.sensitive = joined(home, t.sensitive);
  const fs::path config = home / t.config;
  for (const char* editor : {"Cursor", "Code"}) {
    for (const char* sub : {"CachedData", "Cache", "Code Cache", "GPUCache", "logs"})
      r.caches.push_back(config / editor / sub);
    r.sensitive.push_back(config / editor / "User");
  }
  r.user_dirs = {home / "Downloads", home / "Desktop", home / "Documents"};
  r.structural = joined(home, t.structural);
  r.personal = joined(home, t.personal);
  r.dev_roots = joined(home, t.development);
  r.cloud_roots = joined(home, t.cloud);
  r.os = os;
  return r;
}

// The array is indexed by the enum's value, so its rows must follow the order of `UserFolder`.
std::optional<fs::path> user_folder(UserFolder which, const fs::path& home) {
  static constexpr std::array<std::pair<const char*, const char*>, 6> names{{
      {"XDG_DESKTOP_DIR", "Desktop"},
      {"XDG_DOCUMENTS_DIR", "Documents"},
      {"XDG_DOWNLOAD_DIR", "Downloads"},
      {"XDG_PICTURES_DIR", "Pictures"},
      {"XDG_VIDEOS_DIR", "Videos"},
      {"XDG_MUSIC_DIR", "Music"},
  }};
  const auto& [key, fallback] = names[static_cast<std::size_t>(which)];

  fs::path config;
  // XDG_CONFIG_HOME counts only when it is absolute; otherwise home/.config is used, and with no
  // home there is no file to read.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') config = x;
  else if (!home.empty()) config = home / ".config";

  if (!config.empty()) {
    // A missing file reads no lines, and the default under home is then used.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    std::optional<std::string> raw;
    // The last assignment wins, as when the shell sources the file.
    while (std::getline(in, line)) {
      std::string_view l = line;
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      if (l.empty() || l.front() == '#') continue;
      auto eq = l.find('=');
      // The key must be followed directly by '=': a line such as "XDG_DESKTOP_DIR =" does not
      // match.
      if (eq == std::string_view::npos || l.substr(0, eq) != key) continue;
      raw = std::string(l.substr(eq + 1));
    }
    // A usable value is returned, and a value naming home itself gives no folder. Any other value
    // falls through to home/fallback.
    if (raw) {
      bool is_home = false;
      if (auto p = user_dirs_value(*raw, home, is_home)) return p;
      if (is_home) return std::nullopt;
    }
  }
  if (home.empty()) return std::nullopt;
  return home / fallback;
}

Roots Roots::system(const fs::path& data_folder) {
  const fs::path home = platform::home();
  // Starts from the Linux table, then replaces or extends its lists with what the running session
  // says.
  Roots r = for_os(home, platform::Os::Linux);

  for (auto which : {UserFolder::desktop, UserFolder::documents, UserFolder::downloads, UserFolder::pictures,
                     UserFolder::videos, UserFolder::music}) {
    // XDG folders that the table does not already list become both personal and structural.
    auto folder = user_folder(which, home);
    if (!folder || equals_any(folder->native(), r.personal)) continue;
    r.personal.push_back(*folder);
    r.structural.push_back(*folder);
  }
  // Slots 0, 1 and 2 follow the order Downloads, Desktop, Documents set by `for_os`, so each
  // default is replaced by the session's own folder.
  int slot = 0;
  for (auto which : {UserFolder::downloads, UserFolder::desktop, UserFolder::documents}) {
    if (auto folder = user_folder(which, home)) r.user_dirs[slot] = *folder;
    ++slot;
  }

  // The cloud folders are the synced folders the cloud tool finds, so both always agree.
  r.cloud_roots.clear();
  // The list is cleared first so that only the providers' own folders remain.
  for (const auto& p : cloud_space::providers()) r.cloud_roots.emplace_back(p.path);
  // An unset or empty variable is ignored, as is a path already structural.
  for (const char* var : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"}) {
    const char* v = std::getenv(var);
    if (!v || !*v || equals_any(v, r.structural)) continue;
    r.structural.emplace_back(v);
  }

  // Programs keep their caches in the XDG folders the session names, wherever those are.
  const auto [cache, config] = platform::layout(home, platform::Os::Linux);
  // The pnpm store is placed under the data home the platform reports.
  std::vector<fs::path> xdg_caches = {cache, platform::data_home(home) / "pnpm/store"};
  for (const char* editor : {"Cursor", "Code"}) {
    for (const char* sub : {"CachedData", "Cache", "Code Cache", "GPUCache", "logs"})
      xdg_caches.push_back(config / editor / sub);
    // The equality checks keep each folder from being listed twice when the XDG folders are the
    // defaults.
    if (!equals_any((config / editor / "User").native(), r.sensitive)) r.sensitive.push_back(config / editor / "User");
  }
  for (auto& c : xdg_caches)
    if (!equals_any(c.native(), r.caches)) r.caches.push_back(std::move(c));
  if (!equals_any(cache.native(), r.structural)) r.structural.push_back(cache);

  const char* tmpdir = std::getenv("TMPDIR");
  // TMPDIR counts only when it is absolute; "/var/tmp" is added unless it is already the first
  // temporary folder.
  r.temp_dirs.emplace_back(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp");
  if (!paths::equal(r.temp_dirs.front().native(), "/var/tmp")) r.temp_dirs.emplace_back("/var/tmp");

  // The data folder lives in $XDG_DATA_HOME, beside the home trash.
  if (!data_folder.empty()) {
    // The data folder and its sibling "Trash" are marked sensitive.
    r.sensitive.push_back(data_folder);
    r.sensitive.push_back(data_folder.parent_path() / "Trash");
  }

  r.refresh_volumes();
  return r;
}

// Replaces, rather than extends, the list with the roots of the external volumes mounted now.
void Roots::refresh_volumes() {
  volumes.clear();
  for (auto& v : platform::external_volumes()) volumes.push_back(std::move(v.root));
}

namespace {

// Whether the folder, opened without following links, lists a socket or a FIFO; true when it
// cannot be listed, since then nothing can be told about it.
bool holds_live_endpoint(const fs::path& folder) {
  // O_NOFOLLOW makes a link fail to open, so a link reports true here.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return true;
  }
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    unsigned char type = e->d_type;
    // When the entry type is unknown, fstatat without following links decides. An entry that
    // cannot be examined is passed over.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISSOCK(st.st_mode)) type = DT_SOCK;
      else if (S_ISFIFO(st.st_mode)) type = DT_FIFO;
    }
    if (type == DT_SOCK || type == DT_FIFO) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool stale_temp_entry(const fs::path& path, const Roots& roots) {
  // Only a direct child of a temporary folder qualifies, and never a hidden one or one named
  // "systemd-private-…".
  const fs::path p = platform::node_text(path.native());
  if (!p.has_parent_path() || p == "/") return false;
  const fs::path parent = p.parent_path();
  if (!equals_any(parent.native(), roots.temp_dirs)) return false;
  const std::string name = p.filename();
  if (name.empty() || name.front() == '.' || name.starts_with("systemd-private-")) return false;
  // An entry that is home itself or one of home's ancestors is excluded.
  if (has_names(roots.home.native()) && paths::starts_with(roots.home.native(), p.native())) return false;
  struct stat st;
  // The entry must belong to the effective user. Folders must also not be a mount root and must
  // hold no socket or FIFO; besides folders, only regular files and links qualify.
  if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (S_ISDIR(st.st_mode)) {
    struct stat pst;
    if (::lstat(parent.c_str(), &pst) != 0 || platform::is_mount_root(st, pst) || holds_live_endpoint(p)) return false;
  } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return false;
  }
  // The modification time comes from lstat, so for a link it is the link's own time.
  return platform::age_days(platform::mtime_secs(st)) >= 1;
}

const char* wire_name(RiskLevel level) {
  switch (level) {
    case RiskLevel::protege: return "protege";
    case RiskLevel::personnel: return "personnel";
    case RiskLevel::prudence: return "prudence";
    case RiskLevel::cache: return "cache";
  }
  // Any value outside the four enumerators is written as "prudence".
  return "prudence";
}

Json to_json(const Risk& risk) {
  Json j = Json::object();
  j["level"] = wire_name(risk.level);
  j["reason"] = risk.reason;
  j["cloud"] = risk.cloud;
  return j;
}

namespace {

// What the rules need to know of one path, in the order they are tried.
struct Facts {
  const fs::path* volume = nullptr;  // the first external volume the path lies in
  bool volume_root = false;          // the path is that volume's root
  bool in_home = false;
  // Lies at or under one of the user's exclusions.
  bool excluded = false;
  bool structural = false;  // the home folder itself or a structural folder
  bool sensitive = false;
  // The last component starts with "state.vscdb".
  bool vscdb = false;
  // Any component is ".git".
  bool git = false;
  bool cloud = false;
  bool cache = false;
  bool stale_temp = false;  // see stale_temp_entry
  bool cargo = false;
  bool node_modules = false;
  bool database = false;  // a file with a database extension
  bool personal = false;
  bool dev = false;
};

// Every rule, in the order they are tried (the application bundle rule of macOS first).
enum Rule : std::uint8_t {
  // Each enumerator indexes `rules`, so the rows of `rules` must stay in exactly this order.
  mac_application, outside, volume_root, excluded, structural, sensitive, editor_state, git_history, cloud_folder,
  app_cache, cargo_build, npm_dependencies, database_file, external_drive, personal_data, development, other
};

// Each row holds the rule, its level, the French and English reasons, and, for cloud_folder only,
// the cloud flag.
const RiskRule rules[] = {
    {mac_application, RiskLevel::prudence, "Application : réinstallable depuis son éditeur ou l'App Store",
     "Application: reinstallable from its developer or the App Store"},
    {outside, RiskLevel::protege, "Emplacement système ou hors de votre dossier personnel",
     "System location or outside your home folder"},
    {volume_root, RiskLevel::protege, "Racine d'un volume", "Root of a volume"},
    {excluded, RiskLevel::protege, "Exclu des nettoyages par vous", "Excluded from cleanups by you"},
    {structural, RiskLevel::protege, "Dossier structurel du système", "Structural system folder"},
    {sensitive, RiskLevel::protege,
     "Données sensibles (trousseaux, clés, messagerie, historiques, conversations, volumes Docker)",
     "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)"},
    {editor_state, RiskLevel::protege, "Base d'état d'un éditeur : conversations et historiques",
     "Editor state database: conversations and histories"},
    {git_history, RiskLevel::protege, "Historique Git d'un projet", "Git history of a project"},
    {cloud_folder, RiskLevel::personnel,
     "Dossier synchronisé avec un service cloud : la suppression s'applique aussi au cloud et à vos autres "
     "appareils",
     "Folder synced with a cloud service: deleting also removes it from the cloud and your other devices", true},
    {app_cache, RiskLevel::cache, "Cache ou journal régénérable par l'application", "Cache or log the app can recreate"},
    {cargo_build, RiskLevel::cache, "Artefacts de compilation Cargo, recréés par cargo build",
     "Cargo build artifacts, recreated by cargo build"},
    {npm_dependencies, RiskLevel::prudence, "Dépendances npm, réinstallables avec npm install",
     "npm dependencies, reinstallable with npm install"},
    {database_file, RiskLevel::prudence, "Base de données : peut contenir des informations uniques",
     "Database: may contain unique information"},
    {external_drive, RiskLevel::personnel, "Donnée sur un disque externe", "Data on an external drive"},
    {personal_data, RiskLevel::personnel, "Donnée personnelle : à vérifier vous-même", "Personal data: check it yourself"},
    {development, RiskLevel::prudence, "Projet de développement : sources et configurations",
     "Development project: sources and configuration"},
    {other, RiskLevel::prudence, "Données d'application ou fichier non classé : à vérifier",
     "App data or unclassified file: check it"},
};

const RiskRule& decide(const Facts& f) {
  // Outside home and every external volume, only a stale temporary entry that is not excluded
  // counts as cache; anything else is protected.
  if (!f.volume && !f.in_home) return f.stale_temp && !f.excluded ? rules[app_cache] : rules[outside];
  if (f.volume_root) return rules[volume_root];
  // Tests run in a fixed order and the first true fact wins. A node_modules inside ~/Dropbox is
  // cloud_folder, since cloud comes before node_modules, and ~/.cache/x.db is app_cache, since
  // cache comes before database.
  if (f.excluded) return rules[excluded];
  if (f.structural) return rules[structural];
  if (f.sensitive) return rules[sensitive];
  if (f.vscdb) return rules[editor_state];
  if (f.git) return rules[git_history];
  if (f.cloud) return rules[cloud_folder];
  if (f.cache || f.stale_temp) return rules[app_cache];
  if (f.cargo) return rules[cargo_build];
  if (f.node_modules) return rules[npm_dependencies];
  if (f.database) return rules[database_file];
  if (f.volume) return rules[external_drive];
  if (f.personal) return rules[personal_data];
  if (f.dev) return rules[development];
  return rules[other];
}

bool database_name(std::string_view last, bool is_dir) {
  // Folders never count as databases, whatever their name.
  if (is_dir) return false;
  auto ext = extension(last);
  return ext && is_database_extension(*ext);
}

std::optional<RiskRule> macos_application(const fs::path& path, std::string_view last, std::size_t parts, bool is_dir,
                                          const Roots& roots) {
  // Only on macOS, and only for a folder whose name ends in ".app", placed in /Applications or one
  // level below it, such as "/Applications/Utilities/Terminal.app".
  if (roots.os != platform::Os::macOS || !is_dir || extension(last) != std::optional<std::string_view>("app") ||
      parts < 2)
    return std::nullopt;
  const fs::path parent = path.parent_path();
  const fs::path applications = "/Applications";
  if (paths::equal(parent, applications) || paths::equal(parent.parent_path(), applications))
    return rules[mac_application];
  return std::nullopt;
}

// False when either list has fewer than n components.
bool components_are(const std::vector<std::string_view>& a, const std::vector<std::string_view>& prefix, std::size_t n) {
  if (a.size() < n || prefix.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != prefix[i]) return false;
  return true;
}

}  // namespace

// The reason is chosen in the current language by `i18n::t`.
Risk to_risk(const RiskRule& r) { return Risk{r.level, i18n::t(r.fr, r.en), r.cloud}; }

// The whole table, in the order `decide` tries its rules.
std::span<const RiskRule> risk_rules() { return rules; }

RiskRule classify_rule(const fs::path& path, bool is_dir, const Roots& roots) {
  const std::string_view p = path.native();
  const auto parts = split(p);
  std::string_view last;
  // `last` is the final name other than "/", and stays empty for "/" or "".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (*it != "/") {
      last = *it;
      break;
    }
  if (auto app = macos_application(path, last, parts.size(), is_dir, roots)) return *app;

  Facts f;
  // The first listed volume containing the path is taken.
  for (const auto& v : roots.volumes)
    if (paths::starts_with(p, v.native())) {
      f.volume = &v;
      break;
    }
  // A home without any name ("" or "/") would make every path "inside home" and switch off the
  // protection of the system folders; such a home contains nothing.
  f.in_home = has_names(roots.home.native()) && paths::starts_with(p, roots.home.native());
  f.volume_root = f.volume && paths::equal(p, f.volume->native());
  f.excluded = starts_with_any(p, roots.exclusions);
  f.structural = paths::equal(p, roots.home.native()) || equals_any(p, roots.structural);
  f.sensitive = starts_with_any(p, roots.sensitive);
  // On Linux, any trash-named component makes the path sensitive, for example
  // "/mnt/usb/.Trash-1000/files/x".
  if (!f.sensitive && roots.os == platform::Os::Linux)
    for (auto part : parts)
      if (is_trash_name(part)) f.sensitive = true;
  f.vscdb = last.substr(0, 11) == "state.vscdb";
  f.git = any_component(parts, ".git");
  f.cloud = starts_with_any(p, roots.cloud_roots);
  f.cache = starts_with_any(p, roots.caches);
  // Unlike the other facts, these two look at the file system through lstat and stat.
  f.stale_temp = stale_temp_entry(path, roots);
  f.cargo = any_component(parts, "target") && cargo_target(parts);
  f.node_modules = any_component(parts, "node_modules");
  f.database = database_name(last, is_dir);
  f.personal = starts_with_any(p, roots.personal);
  f.dev = starts_with_any(p, roots.dev_roots);
  return decide(f);
}

Risk classify(const fs::path& path, bool is_dir, const Roots& roots) { return to_risk(classify_rule(path, is_dir, roots)); }

// An entry equal to the folder, or one of its ancestors, marks everything inside. A direct child
// keeps only its name, which is all a child's equality or prefix test needs. Deeper entries cannot
// match any child and are ignored.
FolderRisk::Known FolderRisk::known(std::span<const fs::path> list) const {
  Known k;
  for (const auto& entry : list) {
    const auto parts = split(entry.native());
    if (components_are(parts, folder_parts_, folder_parts_.size())) {
      if (parts.size() == folder_parts_.size()) k.inside = true;
      else if (parts.size() == folder_parts_.size() + 1) k.names.emplace_back(parts.back());
    } else if (components_are(folder_parts_, parts, parts.size())) {
      k.inside = true;  // the entry is an ancestor of the folder
    }
  }
  return k;
}

bool FolderRisk::Known::has(std::string_view name) const {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

FolderRisk::FolderRisk(const fs::path& folder, const Roots& roots) : folder_(folder), roots_(roots) {
  // The folder's own text stays alive in folder_, so the components may point into it.
  folder_parts_ = split(folder_.native());
  // One record per volume, in the order of roots.volumes, so index i maps back to
  // roots_.volumes[i] in `child`.
  for (const auto& v : roots.volumes) volumes_.push_back(known(std::span(&v, 1)));
  home_ = known(std::span(&roots.home, 1));
  home_named_ = has_names(roots.home.native());
  exclusions_ = known(roots.exclusions);
  structural_ = known(roots.structural);
  sensitive_ = known(roots.sensitive);
  cloud_ = known(roots.cloud_roots);
  caches_ = known(roots.caches);
  personal_ = known(roots.personal);
  dev_ = known(roots.dev_roots);
  for (auto part : folder_parts_) {
    if (is_trash_name(part)) trash_ = true;
    if (part == ".git") git_ = true;
    if (part == "node_modules") node_modules_ = true;
  }
  cargo_ = any_component(folder_parts_, "target") && cargo_target(folder_parts_);
  // Set when the folder itself is one of the temporary folders.
  temp_ = equals_any(platform::node_text(folder_.native()), roots.temp_dirs);
  // An item named "target" is the nearest "target" of its own path: its manifest would be here.
  cargo_here_ = has_cargo_manifest(folder_parts_, folder_parts_.size());
}

RiskRule FolderRisk::child(std::string_view name, bool is_dir) const {
  // On macOS every child is classified by `classify_rule` on its full path.
  if (roots_.os == platform::Os::macOS) return classify_rule(fs::path(folder_) / std::string(name), is_dir, roots_);
  Facts f;
  // The first volume that contains the folder, or whose root is this child, wins. In the second
  // case the child is that volume's root.
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    const bool root = volumes_[i].has(name);
    if (volumes_[i].inside || root) {
      f.volume = &roots_.volumes[i];
      f.volume_root = root;
      break;
    }
  }
  // Example: folder "/home" with home "/home/u" makes child "u" both in home and structural.
  f.in_home = home_named_ && (home_.inside || home_.has(name));
  f.excluded = exclusions_.inside || exclusions_.has(name);
  f.structural = (home_.has(name) && home_named_) || structural_.has(name);
  f.sensitive = sensitive_.inside || sensitive_.has(name) ||
                (roots_.os == platform::Os::Linux && (trash_ || is_trash_name(name)));
  f.vscdb = name.substr(0, 11) == "state.vscdb";
  f.git = git_ || name == ".git";
  f.cloud = cloud_.inside || cloud_.has(name);
  f.cache = caches_.inside || caches_.has(name);
  // Only the items of a temporary folder need the check's own look at the item.
  f.stale_temp = temp_ && stale_temp_entry(folder_ / std::string(name), roots_);
  // A child named "target" is its own nearest target, so the manifest is looked for in this
  // folder; any other child inherits the folder's result.
  f.cargo = name == "target" ? cargo_here_ : cargo_;
  f.node_modules = node_modules_ || name == "node_modules";
  f.database = database_name(name, is_dir);
  f.personal = personal_.inside || personal_.has(name);
  f.dev = dev_.inside || dev_.has(name);
  return decide(f);
}

}  // namespace zembrol
