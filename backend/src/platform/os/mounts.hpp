#pragma once
// The mount table of this process (/proc/self/mountinfo) and the mount a path lies on, found by
// its text alone so that a dead network mount is never touched.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zembrol::os {

struct Mount {
  unsigned major = 0;      // st_dev of files on the mount
  unsigned minor = 0;
  std::string root;        // the folder of the file system mounted here
  std::string mount_point;
  std::string fs_type;
  std::string source;      // "/dev/sda1", "server:/export", "tmpfs", ...
  std::string options;        // of this mount: "rw,nosuid,relatime"
  std::string super_options;  // of the file system: "ro,errors=remount-ro"
};

// The swap files named in the text of /proc/swaps (entries of type "file", not partitions),
// escapes decoded, in table order.
std::vector<std::string> parse_swap_files(std::string_view text);

// Whether the comma-separated list holds the word.
bool has_option(std::string_view options, std::string_view word);

// Mounts in table order (parents before the mounts on top of them); empty when unreadable.
std::vector<Mount> read_mounts();
std::vector<Mount> parse_mountinfo(std::string_view text);

// Whether `prefix` is `path` or one of its ancestors, comparing whole components of both
// normalised texts (absolute paths).
bool path_within(std::string_view path, std::string_view prefix);

// The mount holding the absolute path (longest mount point that contains it, the last of equal
// ones); nullptr when none does.
const Mount* mount_of(std::string_view path, const std::vector<Mount>& mounts);

// The absolute, normalised text of a path (the working folder put in front of a relative one);
// nothing on disk is looked up.
std::string absolute_text(const std::filesystem::path& path);

}  // namespace zembrol::os
