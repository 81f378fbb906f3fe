#pragma once
// The table of known folders of this machine and the risk class of a path.
//
// Every comparison between paths here is by components: "/" separates, repeated separators and
// "." components are ignored, names compare exactly (letter case included). Raw text comparison
// would let "/home/ana/.ssh/" escape a rule written for "/home/ana/.ssh".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "platform/platform.hpp"

namespace zembrol {

struct Roots {
  std::filesystem::path home;                        // empty when the system cannot report it
  std::vector<std::filesystem::path> volumes;        // roots of the external volumes, platform order
  std::vector<std::filesystem::path> exclusions;     // folders the user excluded from cleanups
  std::vector<std::filesystem::path> structural;     // equal to one of them: protected
  std::vector<std::filesystem::path> personal;       // everything inside: personal data
  std::vector<std::filesystem::path> user_dirs;      // Downloads, Desktop, Documents
  std::vector<std::filesystem::path> dev_roots;
  std::vector<std::filesystem::path> caches;
  std::vector<std::filesystem::path> sensitive;
  std::vector<std::filesystem::path> cloud_roots;
  std::vector<std::filesystem::path> temp_dirs;      // the temporary folders whose entries may go
  platform::Os os = platform::Os::Linux;  // whose table was used

  // The static table of `os` applied to `home`; reads neither the file system nor the environment.
  static Roots for_os(const std::filesystem::path& home, platform::Os os);

  // This machine's table as built at start-up: the Linux table, the user folders the desktop names
  // (user-dirs.dirs), the OneDrive variables, the external volumes, and the Linux protected places
  // beside the table: the home trash and the application's data folder `data_folder` (trash
  // folders on other file systems are recognised by name in `classify`), the caches in the XDG
  // folders the session names, and the temporary folders ($TMPDIR, else /tmp, then /var/tmp).
  // `exclusions` stays empty.
  static Roots system(const std::filesystem::path& data_folder);

  // Replaces `volumes` with the roots of the platform's current external-volume list.
  void refresh_volumes();
};

// The user folders the desktop reports, in the order of the personal rows.
enum class UserFolder { desktop, documents, downloads, pictures, videos, music };

// The folder named by $XDG_CONFIG_HOME/user-dirs.dirs, else home joined with the English default
// name; nothing when the file sets it to the home folder itself (the desktop's way to switch it
// off) or when `home` is empty.
std::optional<std::filesystem::path> user_folder(UserFolder which, const std::filesystem::path& home);

enum class RiskLevel : std::uint8_t { protege = 0, personnel = 1, prudence = 2, cache = 3 };

struct Risk {
  RiskLevel level = RiskLevel::prudence;
  std::string reason;  // in the language current when the path was classified
  bool cloud = false;  // only the cloud-folder rule sets it
};

// "protege", "personnel", "prudence", "cache".
const char* wire_name(RiskLevel level);

// {"level", "reason", "cloud"} in this order.
Json to_json(const Risk& risk);

// A direct entry of one of `roots.temp_dirs` that may be cleaned: owned by this user, a file,
// folder or link (not a mount point), named neither ".…" nor "systemd-private-…", holding no
// socket or FIFO directly, unchanged for at least a day, and not holding the home folder. Linux
// has no mandatory locks, so a live socket or a file being written would otherwise be moved away
// from the program using it.
bool stale_temp_entry(const std::filesystem::path& path, const Roots& roots);

// The class of an absolute path. `is_dir` is true for a real folder (not a link). Works on the text
// and `roots` only, except one manifest lookup when a component is named "target" and the checks
// of `stale_temp_entry` for a direct entry of a temporary folder. Never fails.
Risk classify(const std::filesystem::path& path, bool is_dir, const Roots& roots);

// The rule that classifies a path, its reason in both languages: what `classify` gives before
// the reason is put in the current language.
struct RiskRule {
  std::uint8_t id = 0;  // its place in risk_rules()
  RiskLevel level = RiskLevel::prudence;
  const char* fr = "";
  const char* en = "";
  bool cloud = false;
};
RiskRule classify_rule(const std::filesystem::path& path, bool is_dir, const Roots& roots);
Risk to_risk(const RiskRule& rule);
// Every rule, each at the place its id names.
std::span<const RiskRule> risk_rules();

// The classes of the items of one folder, as `classify` gives them for "folder/name": what
// classify finds by comparing the whole path with every known folder is found here once for the
// folder, so that each item costs a few comparisons of its name and no file-system access.
// Keeps references to `roots`, which must outlive it.
class FolderRisk {
 public:
  FolderRisk(const std::filesystem::path& folder, const Roots& roots);
  FolderRisk(const FolderRisk&) = delete;
  FolderRisk& operator=(const FolderRisk&) = delete;
  RiskRule child(std::string_view name, bool is_dir) const;

 private:
  // For one list of known folders: whether every item of the folder lies in one of them, and the
  // names of the items that are one of them.
  struct Known {
    bool inside = false;
    std::vector<std::string_view> names;
    bool has(std::string_view name) const;
  };
  Known known(std::span<const std::filesystem::path> list) const;

  std::filesystem::path folder_;
  const Roots& roots_;
  std::vector<std::string_view> folder_parts_;
  std::vector<Known> volumes_;
  Known home_, exclusions_, structural_, sensitive_, cloud_, caches_, personal_, dev_;
  bool home_named_ = false;
  bool trash_ = false, git_ = false, node_modules_ = false, cargo_ = false, cargo_here_ = false, temp_ = false;
};

namespace paths {

// `path` begins with the components of `prefix` (equal paths included; the empty path is a prefix
// of every path).
bool starts_with(std::string_view path, std::string_view prefix);
bool equal(std::string_view a, std::string_view b);

inline std::string_view text_of(const std::filesystem::path& p) { return p.native(); }
inline std::string_view text_of(std::string_view s) { return s; }
inline std::string_view text_of(const std::string& s) { return s; }
inline std::string_view text_of(const char* s) { return s; }

// The same for any mix of paths, strings and literals.
template <class A, class B>
bool starts_with(const A& path, const B& prefix) {
  return starts_with(text_of(path), text_of(prefix));
}
template <class A, class B>
bool equal(const A& a, const B& b) {
  return equal(text_of(a), text_of(b));
}

// The components of `path` after those of `base`, joined with "/"; nothing when `path` does not
// lie under `base`.
std::optional<std::string> relative_to(std::string_view path, std::string_view base);

}  // namespace paths

}  // namespace zembrol
