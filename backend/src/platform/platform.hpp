#pragma once
// What the rest of the backend asks of the machine: volumes and free space, worker threads and
// background priority, power state, the identity and on-disk size of paths, running other
// programs, the file manager, and the platform description the interface adapts to.
//
// Everything here is stateless and safe from any thread, except the one flag that keeps a single
// disk-type probe running at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"

struct statx;

namespace zembrol::os {
struct Mount;
}

namespace zembrol::platform {

// ---------------------------------------------------------------------------------------------
// Path identity, fingerprint and on-disk size (pure functions on the path text and the metadata
// the caller already read, except `file_identity`, `compressed_size` and `is_mount_root(path)`).

// (high, low): high is always 0, low is the first 8 bytes (little-endian) of BLAKE3 of
// `node_text` of the path.
using NodeId = std::pair<std::uint64_t, std::uint64_t>;

// The normalised text of a path: split at "/", empty and "." components dropped (a leading "."
// of a relative path stays), ".." kept and never resolved, joined with "/", a leading "/" for an
// absolute path. No case folding; bytes kept as they are. Nothing is looked up on disk.
std::string node_text(std::string_view path);

NodeId node_id(std::string_view path);
inline NodeId node_id(const std::string& path) { return node_id(std::string_view(path)); }
inline NodeId node_id(const char* path) { return node_id(std::string_view(path)); }
inline NodeId node_id(const std::filesystem::path& path) { return node_id(std::string_view(path.native())); }

// The low half of `node_id`.
std::uint64_t path_hash(std::string_view path);
inline std::uint64_t path_hash(const std::string& path) { return path_hash(std::string_view(path)); }
inline std::uint64_t path_hash(const char* path) { return path_hash(std::string_view(path)); }
inline std::uint64_t path_hash(const std::filesystem::path& path) { return path_hash(std::string_view(path.native())); }

// Whole nanoseconds since the Unix epoch of the modification time; 0 before 1970.
std::uint64_t mtime_ns(const struct stat& st);
std::uint64_t mtime_ns(const struct statx& st);
// Whole seconds since the Unix epoch (truncated); 0 before 1970.
std::uint64_t mtime_secs(const struct stat& st);
std::uint64_t mtime_secs(const struct statx& st);
// Whole days from a time in seconds since the epoch (0 for earlier times) to the clock's reading
// now, rounded down; 0 when the time lies in the future or the clock reads before 1970.
std::uint64_t age_days(std::uint64_t secs);

// "0:{low}:{mtime_ns}:{size}" in decimal. A folder's size counts as 0.
std::string fingerprint(const std::filesystem::path& path, std::uint64_t mtime_ns, std::uint64_t size);
std::string fingerprint(const std::filesystem::path& path, const struct stat& st);
std::string fingerprint(const std::filesystem::path& path, const struct statx& st);

// (st_dev, st_ino) of what the path names (a link at its end is followed); (0, path_hash) when
// it cannot be read.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;
FileIdentity file_identity(const std::filesystem::path& path);
FileIdentity file_identity(const struct stat& st);
FileIdentity file_identity(const struct statx& st);

// The bytes the file occupies (st_blocks × 512) of what the path names; none when unreadable.
std::optional<std::uint64_t> compressed_size(const std::filesystem::path& path);

// The size counted for an item: for a regular file whose blocks hold less than its length
// (sparse or compressed), the blocks' bytes; otherwise its length. No rounding to blocks.
std::uint64_t allocated_size(const struct stat& st);
std::uint64_t allocated_size(const struct statx& st);

// A name starting with ".".
bool is_hidden(std::string_view name);

// A folder that is the root of a mount other than its parent's: STATX_ATTR_MOUNT_ROOT when the
// kernel reports it, else a device differing from the parent's (give the parent's metadata).
// Such folders are listed but never entered, deleted into or followed.
bool is_mount_root(const struct statx& item, const struct statx* parent = nullptr);
bool is_mount_root(const struct stat& item, const struct stat& parent);
// Reads the metadata itself (no link followed). "/" is a mount root.
bool is_mount_root(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------------
// Volumes, free space, worker threads and power state.

struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // free bytes usable by the calling user
};

// The volume holding the path (statvfs). Mounts other than "/" are asked with a time limit, so a
// dead network mount gives no result instead of hanging the caller.
std::optional<VolumeSpace> disk_space(const std::filesystem::path& path);

// "/".
std::filesystem::path system_volume();

struct ExternalVolume {
  std::string name;              // "Disque {name}" / "Drive {name}"
  std::filesystem::path root;    // the mount point
};
// Block-device mounts under /media, /run/media and /mnt whose root answers, in mount order.
std::vector<ExternalVolume> external_volumes();

// The file-system label of the volume mounted at `root` (/dev/disk/by-label, else read from the
// device itself, for machines without udev): empty when it has none; no result when `root` is not
// a mount point.
std::optional<std::string> volume_label(const std::filesystem::path& root);

// One mounted file system as the disks screen shows it.
struct MountedVolume {
  std::string mount_point;  // as the mount table names it, escapes decoded; "/" for the root
  std::string file_system;
  std::string device;       // the mount's source
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  bool removable = false;
  bool read_only = false;   // "ro" among the mount's or the file system's options
};

// What `mounted_volumes` asks of the machine; tests give their own.
struct VolumeProbe {
  // The device number of the block device at the path; none when the path is not one.
  std::function<std::optional<std::pair<unsigned, unsigned>>(const std::string& path)> block_device;
  std::function<std::optional<VolumeSpace>(const std::string& mount_point)> space;
  std::function<bool(unsigned major, unsigned minor)> removable;
};
VolumeProbe live_volume_probe();

// The volumes of the mount table, in its order: "/" always; any other mount only when its
// source is a block device and it is not a squashfs image (snaps, live media); a file system
// already listed (same device number in the table: bind mounts, btrfs subvolumes) is skipped,
// and so is a mount whose space cannot be read.
std::vector<MountedVolume> mounted_volumes();
std::vector<MountedVolume> mounted_volumes(const std::vector<os::Mount>& mounts, const VolumeProbe& probe);

// Whether the block device is removable: `removable` 1 in sysfs for it or for the disk holding
// it, or a device reached through a USB bus.
bool removable_device(unsigned major, unsigned minor, const std::filesystem::path& sys = "/sys");

enum class DiskKind { hdd, ssd, other };
struct Disk {
  std::string mount_point;
  DiskKind kind = DiskKind::other;
};
// The mounted block devices with their kind from sysfs (queue/rotational).
std::vector<Disk> list_disks();

namespace rotational {
// Set while a disk-type probe thread runs.
extern std::atomic<bool> PENDING;
}  // namespace rotational

// Worker threads for a walk of the path: 2 on a rotating disk, else 8. The disk list is taken on
// a probe thread and waited for at most 2 s; a probe already running, a late answer or a path no
// disk covers gives 8.
unsigned io_threads(const std::filesystem::path& path);
// The same with another source of the disk list.
unsigned io_threads(const std::filesystem::path& path, std::function<std::vector<Disk>()> disks);
// Whether the disk covering the path (longest mount point, component by component; the last of
// equally long ones) is a rotating one.
bool is_rotational(const std::filesystem::path& path, const std::vector<Disk>& disks);

// Available parallelism minus one, between 1 and 8.
unsigned work_threads();
unsigned work_threads_for(unsigned available);

struct PoolSpec {
  unsigned threads = 1;
  std::function<void()> on_start;  // run first on each new worker thread
};
// max(n, 1) threads, each starting with `lower_priority`.
PoolSpec quiet_pool(unsigned n);

// Calling thread only: nice 19 and the idle I/O class. Failures are ignored.
void lower_priority();

// True only when the machine runs from its battery: no mains or USB supply online and the
// system's battery discharging. No supply at all is undetermined, hence false.
bool on_battery();
bool on_battery(const std::filesystem::path& power_supply_dir);

// Seconds since the last user input (X screensaver extension, else the desktop's idle monitor on
// the session bus); none when nothing reports it.
std::optional<std::uint64_t> idle_seconds();

// ---------------------------------------------------------------------------------------------
// Programs, shell and file manager.

// How to run one program. The program is started with posix_spawn and an argument vector
// (never a shell), in a process group of its own, with standard input on /dev/null and every
// other inherited descriptor closed. The AI provider keys (ANTHROPIC_API_KEY) are removed from
// its environment, then `env` is applied.
struct RunSpec {
  std::string program;                 // a name without "/" is looked up in PATH
  std::vector<std::string> args;       // argv[1..]
  // Environment changes in order: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> cwd;
  // When it passes, the whole process group is killed (SIGKILL). Zero: no limit.
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
  bool capture_stdout = true;          // else /dev/null
  bool capture_stderr = true;          // else /dev/null
};

struct RunOutput {
  int exit_code = -1;      // -1 when ended by a signal
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed at the time limit
  std::string out;         // raw bytes of standard output
  std::string err;         // raw bytes of standard error
  bool success() const { return exit_code == 0 && !timed_out; }
};

// The one process runner of the backend: starts the program, drains both streams concurrently
// and waits for it (or its time limit). Fails only when it cannot be started:
// "{program}: {system text}".
Result<RunOutput> run(const RunSpec& spec);
// The same run, with the errno value instead when the program cannot be started, for callers
// whose message names the failure in their own words.
std::variant<RunOutput, int> run_or_errno(const RunSpec& spec);

// Standard output as UTF-8 (invalid sequences → U+FFFD), untrimmed; standard error discarded.
// Errors: "{program}: {system text}" when it cannot start; "{program} a renvoyé un code
// d'erreur" / "{program} returned an error code" for a non-zero exit, a signal or the time limit.
Result<std::string> command_output(const std::string& program, const std::vector<std::string>& args);
Result<std::string> command_output(const RunSpec& spec);

// "git" when `git --version` runs from PATH and exits 0, else none.
std::optional<std::string> git_binary();

// The executable file a program name resolves to through PATH (a name holding "/" is taken as
// it is); none when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Starts a program and leaves it: a session of its own, standard streams on /dev/null, reaped
// when it ends. Fails only when it cannot be started, with the system's text ("No such file or
// directory (os error 2)").
Status start_detached(const std::string& program, const std::vector<std::string>& args);

// The first candidate that is an existing file, else the name (to be found in PATH).
std::string executable(const std::string& name, const std::vector<std::filesystem::path>& candidates);

// Runs the line with the user's shell ($SHELL when it is an absolute path, else /bin/sh) "-c".
// Answers the last 6 lines of stdout then stderr; a failure answers them too, or "La commande a
// échoué." / "The command failed." when there are none.
Result<std::string> user_shell(const std::string& command_line,
                               const std::optional<std::filesystem::path>& cwd = std::nullopt);
// The same answers for a program run from its argument vector, without a shell: the last 6 lines
// of stdout then stderr, a failure (an exit code other than 0, a signal, the time limit) answered
// with them or the failed-command text, the system's text when it cannot start.
Result<std::string> program_lines(const RunSpec& spec);

// The processes running now, read once from /proc.
struct Processes {
  // Lower-cased names (/proc/*/comm and the file name of /proc/*/exe), every trailing ".exe"
  // removed. A comm is the name cut to 15 bytes by the kernel.
  std::set<std::string> names;
  // The programs they run (/proc/*/exe), as the kernel names them.
  std::vector<std::string> executables;
};
Processes processes();

// The names of `processes()`.
std::set<std::string> running_apps();

// For each given path that a process holds open (/proc/*/fd), the name of one such process.
std::map<std::string, std::string> open_files(const std::vector<std::string>& paths);

// Shows the item in the file manager (org.freedesktop.FileManager1.ShowItems on the session
// bus), else opens its parent folder with xdg-open. Not waited for.
Status reveal(const std::filesystem::path& path);

// Shows a desktop notification (org.freedesktop.Notifications.Notify on the session bus); true
// when the server answered with an id. Without a bus or a server: false, at once.
bool notify(const std::string& title, const std::string& body);

// Start at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/com.zembrol.desktop.desktop
// that runs the zembrol program (beside the running one) with --background; switching off
// removes it (a missing entry is not an error).
Status set_start_at_login(bool on);
std::filesystem::path start_at_login_entry();
// The entry's Exec value for a program: its path quoted as desktop entries require, then
// --background.
std::string start_at_login_exec(const std::filesystem::path& program);

// Opens the item with its default program through xdg-open and returns the child (the caller
// keeps it and ends it). Refuses programs, scripts and shortcuts by extension, and, once the
// path is resolved, anything that is neither a folder nor a regular file, or is executable.
Result<pid_t> preview(const std::filesystem::path& path);

// Opens the address with xdg-open. Not waited for.
Status open_url(const std::string& url);

// "Corbeille" / "Trash".
std::string trash_name();
// "le gestionnaire de fichiers" / "the file manager".
std::string file_manager();
std::string permission_hint();

// ---------------------------------------------------------------------------------------------
// Platform information and user folders.

enum class Os { macOS, Windows, Linux };
std::string_view os_text(Os os);  // "macos", "windows", "linux"

struct PlatformInfo {
  Os os = Os::Linux;
  std::string home;
  std::string separator;
  std::string file_manager;
  bool apps = false;
  bool snapshots = false;
  bool managed = false;
};
// Keys in field order: os, home, separator, fileManager, apps, snapshots, managed.
Json to_json(const PlatformInfo& info);

PlatformInfo info();
// Whether a regular file `managed-install` stands in the executable's folder.
bool managed_install(const std::filesystem::path& executable);

// $HOME, else the account's home folder; the empty path when neither is known.
std::filesystem::path home();

enum class XdgHome { data, config, cache };
// $XDG_DATA_HOME, $XDG_CONFIG_HOME or $XDG_CACHE_HOME when set to an absolute path, else
// ~/.local/share, ~/.config or ~/.cache.
std::filesystem::path xdg_home(XdgHome which);

enum class XdgDirs { data, config };
// The absolute folders of $XDG_DATA_DIRS or $XDG_CONFIG_DIRS in order, most important first;
// unset or without any: /usr/local/share:/usr/share, or /etc/xdg.
std::vector<std::filesystem::path> xdg_dirs(XdgDirs which);

// (cache folder, configuration folder).
using Layout = std::pair<std::filesystem::path, std::filesystem::path>;
// The per-user cache and configuration folders of a home for an OS. For Linux and the real
// home, XDG_CACHE_HOME / XDG_CONFIG_HOME when set to absolute paths.
Layout layout(const std::filesystem::path& home, Os os);
// The per-user data folder of a home: $XDG_DATA_HOME for the real home when it is set to an
// absolute path, else home/.local/share.
std::filesystem::path data_home(const std::filesystem::path& home);

}  // namespace zembrol::platform
