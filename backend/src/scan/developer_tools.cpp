/*
 * Lists the Cursor editor's state databases set aside as corrupted and turns each into JSON. The
 * listing reads one folder through a single descriptor, keeps regular files whose name after the
 * prefix holds no non-digit, and sorts them largest first.
 */
#include "scan/developer_tools.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/os/text.hpp"

namespace zembrol::developer_tools {

Json to_json(const LegacyDb& d) {
  Json j = Json::object();
  j["name"] = d.name;
  j["bytes"] = d.bytes;
  j["modifiedUnix"] = d.modifiedUnix;
  return j;
}

std::vector<LegacyDb> legacy_cursor_databases(const std::filesystem::path& home) {
  constexpr std::string_view prefix = "state.vscdb.corrupted.";
  const auto folder = platform::layout(home, platform::Os::Linux).second / "Cursor" / "User" / "globalStorage";
  std::vector<LegacyDb> out;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  // On success the DIR stream owns fd and closedir releases it; only a failed fdopendir needs the
  // manual close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    auto rest = name.substr(prefix.size());
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    struct stat st;
    // Stat is relative to the open folder and does not follow links, so a symlink is never
    // counted, even one pointing at a large file.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({os::utf8_lossy(name), static_cast<std::uint64_t>(st.st_size), platform::mtime_secs(st)});
  }
  ::closedir(dir);
  // Stable sort keeps the directory's own order among files of equal size.
  std::stable_sort(out.begin(), out.end(), [](const LegacyDb& a, const LegacyDb& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace zembrol::developer_tools
