#pragma once
// Installed programs as Linux records them (Flatpak apps of the user and of the system, snaps,
// Debian packages that put a program in the desktop's menu), their removal by their own package
// tool, and the folders they leave in the user's home.
//
// Programs are named by keys that say where they come from: "flatpak|user|ID",
// "flatpak|system|ID", "snap|NAME", "dpkg|PACKAGE". Every action reads its program again by key.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol {

// One installed program as the interface lists it. JSON keys in this order, all always present.
struct AppInfo {
  std::string name;
  std::string key;
  std::string path;  // the install folder; empty when there is none
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  bool running = false;
  std::optional<std::uint64_t> allocated;
  // Written as constants: "bundleId" null, "apple" false, "uninstaller" true.
};

// A file or folder a program left behind: the Entry's keys, then "note" and "recommended".
struct Leftover {
  Entry entry;
  std::string note;
  bool recommended = false;
};

namespace app_uninstaller {

Json to_json(const AppInfo& app);
Json to_json(const Leftover& leftover);

enum class Source { flatpak, snap, dpkg };

// One program as its source records it.
struct Registered {
  std::string key;
  Source source = Source::dpkg;
  std::string scope;  // Flatpak installation: "user" or "system"
  std::string id;     // Flatpak application ID, snap name, or the package as dpkg names it
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::string location;
  std::optional<std::uint64_t> declared_size;  // bytes, as the source states them
  bool measurable = true;  // without a declared size, whether the location is measured instead
  // Lower-cased names a process of the program runs under (Debian packages).
  std::vector<std::string> programs;
};

// ---- the sources ------------------------------------------------------------------------------

// Names that break their tool's naming rules are never listed, so none of them can reach a
// command line as an option.
bool valid_flatpak_id(std::string_view id);
bool valid_snap_name(std::string_view name);
bool valid_package(std::string_view package);

// `flatpak list --app --columns=installation,application,name,version`: user apps, then system ones.
std::vector<Registered> parse_flatpak_list(std::string_view output, const std::filesystem::path& user_data_home);

struct SnapPlaces {
  std::filesystem::path mounts = "/snap";
  std::filesystem::path files = "/var/lib/snapd/snaps";
};
// `snap list --unicode=never`, without bases, cores, snapd, gadgets and kernels.
std::vector<Registered> parse_snap_list(std::string_view output, const SnapPlaces& places = {});

// One package of `dpkg-query -W` with the fields `status_format` asks for.
struct Package {
  std::string package;  // ${binary:Package}
  std::string base;     // ${Package}
  std::string status;   // ${db:Status-Abbrev}
  std::string version;
  std::string installed_size;  // KiB
  std::string maintainer;
};
extern const char* const status_format;
std::vector<Package> parse_packages(std::string_view output);
// `dpkg-query -S` lines "pkg1, pkg2: /path": (package, path) pairs.
std::vector<std::pair<std::string, std::string>> parse_search(std::string_view output);
// The program of an installed package whose files include a visible menu entry, read where the
// menu reads it (`data_dirs`, most important first); none otherwise.
std::optional<Registered> package_program(const Package& p, std::vector<std::string> files,
                                          const std::vector<std::filesystem::path>& data_dirs);

// Every program of every source, in source order, before the name-and-version dedupe.
std::vector<Registered> read_all();
// The program of a key as it stands now.
std::optional<Registered> find(std::string_view key);
bool installed(std::string_view key);

// ---- running and removal ----------------------------------------------------------------------

struct Running {
  platform::Processes processes;
  std::set<std::string> flatpak_apps;  // `flatpak ps --columns=application`
};
Running running_now(bool ask_flatpak);
bool is_running(const Registered& program, const Running& now, const SnapPlaces& places = {});

// The argument vector that removes the program: flatpak directly for the user's installation,
// through pkexec for everything of the system. Never a purge: the data is left for the leftovers.
std::vector<std::string> removal_command(const Registered& program);

// Reads the program again, refuses while it runs, runs its removal and waits for it, however long
// it takes. Success says nothing of the result: ask `installed` afterwards.
Status uninstall(std::string_view key);

// ---- listing ----------------------------------------------------------------------------------

// The programs now: the first of each name and version kept, sizes measured where the source
// declares none, sorted by lower-cased name (stable).
std::vector<AppInfo> list();
// The same from programs already read.
std::vector<AppInfo> listed(std::vector<Registered> programs, const Running& now);

// ---- names ------------------------------------------------------------------------------------

// The folder name that identifies an install path: the last component not in "application",
// "current", "program", "bin", "app", when it is usable. Splits at "/" only.
std::optional<std::string> install_folder(std::string_view path);
// At least 3 characters and not one of the generic names.
bool usable(std::string_view name);
// Usable names, the first of those equal ignoring ASCII case kept.
std::vector<std::string> dedup(const std::vector<std::string>& names);
std::vector<std::string> display_names(std::string_view name);
std::vector<std::string> publisher_names(const std::optional<std::string>& publisher);

// ---- leftovers --------------------------------------------------------------------------------

// The program's install folder when it lies in the home folder, and the entries of the user's
// data places named like its install folder or its display name, or inside a folder named like
// its publisher; measured and annotated, largest first. Never fails.
std::vector<Leftover> leftovers(std::string_view name, const std::optional<std::string>& publisher,
                                std::string_view install_path, const ScanIndex* index, const Roots& roots);

}  // namespace app_uninstaller

}  // namespace zembrol
