/*
 * Implements the freedesktop Trash: finds trash folders, moves items in, lists their records, puts
 * items back, measures the trash and empties it. put chooses the home trash when the item shares
 * its device, otherwise the trash at the top of the item's mount. It claims a name by creating
 * info/NAME.trashinfo exclusively, then renames the item to files/NAME without replacing anything.
 * list turns the records of each location into Entry values, which put_back, info and empty then
 * work from. put_back and empty also drop the affected names from the location's directorysizes
 * cache.
 */
#include "cleanup/trash_manager.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "core/cancel.hpp"
#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "platform/os/mounts.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"
#include "core/byte_size.hpp"

namespace zembrol::trash_manager {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW makes a symbolic link standing in place of a trash folder fail to open instead of
// redirecting writes. O_DIRECTORY rejects anything that is not a folder.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* info_suffix = ".trashinfo";

// Kernel pseudo file systems never hold a user's trash, and asking automount points would mount them.
bool pseudo_fs(const std::string& t) {
  static const std::set<std::string> names = {
      "proc",     "sysfs",     "cgroup",    "cgroup2", "devpts",    "mqueue",      "debugfs",  "tracefs",
      "securityfs", "pstore",  "bpf",       "configfs", "fusectl",  "binfmt_misc", "hugetlbfs", "efivarfs",
      "autofs",   "nsfs",      "rpc_pipefs", "selinuxfs", "devtmpfs", "ramfs"};
  return names.count(t) > 0;
}

fs::path data_home() {
  // Only an absolute XDG_DATA_HOME counts; an unset, empty or relative value falls back to
  // ~/.local/share.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
  return platform::home() / ".local" / "share";
}

std::string uid_text() { return std::to_string(::getuid()); }

// A folder of ours inside a trash: made 0700 when missing; must then be a real folder (not a link).
os::Fd open_or_make(int at, const std::string& name, int& err) {
  // Opens first and creates only on ENOENT. An EEXIST from mkdirat means the folder appeared in
  // between, and the second open picks it up. On failure err holds the errno of the step that
  // failed, and the returned Fd is empty.
  int fd = ::openat(at, name.c_str(), folder_flags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
      err = errno;
      return os::Fd();
    }
    // The reopen still uses O_NOFOLLOW, so a link put in place after mkdirat fails here.
    fd = ::openat(at, name.c_str(), folder_flags);
  }
  if (fd < 0) err = errno;
  return os::Fd(fd);
}

bool owned_folder(int fd) {
  struct stat st {};
  // Checks the opened descriptor, not the path, so the object tested is the one that will be used.
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The shared $topdir/.Trash may only be used when it is a real folder with the sticky bit.
bool shared_trash_valid(int top_fd) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link named .Trash fail the directory test even if it points at a
  // sticky folder.
  if (::fstatat(top_fd, ".Trash", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

struct Opened {
  os::Fd dir, files, info;
  Location where;
};

// The trash folder for items of the file system mounted at `top` (made when missing).
Result<Opened> open_top_trash(const fs::path& top) {
  int err = 0;
  os::Fd top_fd = os::open_folder_nofollow(top, err);
  if (!top_fd) return fail(os::shown_path(top.native()) + ": " + os::error_text(err));
  Opened o;
  // Any failure on the shared path falls through to .Trash-$uid: the folder cannot be opened, $uid
  // cannot be made, or the folder is not ours.
  if (shared_trash_valid(top_fd.get())) {
    os::Fd shared(::openat(top_fd.get(), ".Trash", folder_flags));
    if (shared) {
      os::Fd mine = open_or_make(shared.get(), uid_text(), err);
      if (mine && owned_folder(mine.get())) {
        o.dir = std::move(mine);
        // base is the mount point, so records in this trash store Path= relative to it.
        o.where = {top / ".Trash" / uid_text(), top};
      }
    }
  }
  if (!o.dir) {
    const std::string name = ".Trash-" + uid_text();
    os::Fd mine = open_or_make(top_fd.get(), name, err);
    if (!mine) return fail(os::shown_path((top / name).native()) + ": " + os::error_text(err));
    if (!owned_folder(mine.get())) return fail(os::shown_path((top / name).native()) + ": " + os::error_text(EPERM));
    o.dir = std::move(mine);
    o.where = {top / name, top};
  }
  // info is tried only after files opened, so err still describes the first failure.
  o.files = open_or_make(o.dir.get(), "files", err);
  if (o.files) o.info = open_or_make(o.dir.get(), "info", err);
  if (!o.files || !o.info) return fail(os::shown_path(o.where.dir.native()) + ": " + os::error_text(err));
  return o;
}

Result<Opened> open_home_trash() {
  const fs::path base = data_home();
  // Opened without O_NOFOLLOW, so a data home reached through links is still used.
  int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0 && errno == ENOENT) {
    // A fresh account: the folders above the trash are made too.
    if (auto s = os::create_folders(base); !s) return fail(os::shown_path(base.native()) + ": " + s.error());
    base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (base_fd < 0) return fail(os::shown_path(base.native()) + ": " + os::error_text(errno));
  // Closes base_fd on every return below; the raw descriptor is still used for the openat calls.
  os::Fd base_owner(base_fd);
  int err = 0;
  Opened o;
  o.where = {base / "Trash", base};
  o.dir = open_or_make(base_fd, "Trash", err);
  if (o.dir) o.files = open_or_make(o.dir.get(), "files", err);
  if (o.files) o.info = open_or_make(o.dir.get(), "info", err);
  // Each folder is tried only when the one before succeeded, so an empty info covers all three
  // failures.
  if (!o.info) return fail(os::shown_path(o.where.dir.native()) + ": " + os::error_text(err));
  return o;
}

// The mount point of the file system that holds `path` (whose device is `dev`): the longest
// mount point that is a leading part of the path, the last of equal ones.
std::optional<fs::path> top_dir_of(const fs::path& path, dev_t dev) {
  const auto mounts = os::read_mounts();
  const os::Mount* m = os::mount_of(path.native(), mounts);
  if (!m) return std::nullopt;
  struct stat st {};
  // When the mount found does not carry the item's device, no trash is chosen rather than one on
  // another volume.
  if (::lstat(m->mount_point.c_str(), &st) != 0 || st.st_dev != dev) return std::nullopt;
  return fs::path(m->mount_point);
}

std::string deletion_date(std::time_t now) {
  std::tm tm {};
  ::localtime_r(&now, &tm);
  char buf[32];
  // Local time with no zone, as the records store it; parse_deletion_date reads it back with
  // mktime in the same zone.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::uint64_t parse_deletion_date(const std::string& text) {
  std::tm tm {};
  int y, mo, d, h, mi, s;
  // Any text that does not yield all six fields, including an empty one, gives 0. tm_isdst = -1
  // lets mktime decide daylight saving.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime's -1 error, and any time before 1970, also become 0.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// A record's name for the n-th try: the item's name, then "name.2", "name.3"…, shortened so that
// "NAME.trashinfo" still fits in one file name.
std::string candidate(const std::string& name, unsigned n) {
  std::string suffix = n == 1 ? "" : "." + std::to_string(n);
  // With NAME_MAX 255 and the 10-character ".trashinfo", try 2 leaves 255 - 10 - 2 = 243 bytes of
  // stem. A 300-byte name becomes 243 bytes + ".2", and its record name is exactly 255.
  const std::size_t room = NAME_MAX - std::char_traits<char>::length(info_suffix) - suffix.size();
  std::string stem = name.size() > room ? name.substr(0, room) : name;
  return stem + suffix;
}

// The record text: Path= relative to the location's base when the item lies below it.
std::string record_text(const fs::path& path, const Location& where, std::time_t now) {
  std::string shown = path.string();
  // Records of the home trash always keep the absolute path. Elsewhere a path below the mount
  // point is stored relative to it; the mount point itself (empty relative form) stays absolute.
  if (where.base != data_home()) {
    if (auto rel = paths::relative_to(path.native(), where.base.native()); rel && !rel->empty()) shown = *rel;
  }
  return "[Trash Info]\nPath=" + escape_path(shown) + "\nDeletionDate=" + deletion_date(now) + "\n";
}

// The size of a stored folder; nothing when it could not be measured.
std::optional<std::uint64_t> folder_size(const fs::path& folder) {
  // Cancel::never: a measurement for the trash's size is never interrupted.
  auto m = storage_analyzer::measure_size(folder, Cancel::never());
  if (!m) return std::nullopt;
  return m->bytes;
}

// Drops the named records from a location's directorysizes cache, so a later item of the same
// name is never given a stale size. A missing cache is left missing.
void forget_sizes(const fs::path& trash_dir, const std::set<std::string>& keys) {
  if (keys.empty()) return;
  const fs::path cache = trash_dir / "directorysizes";
  auto text = os::read_file(cache);
  if (!text) return;
  std::istringstream in(*text);
  std::string line, kept;
  bool changed = false;
  while (std::getline(in, line)) {
    // The escaped name is the last space-separated field of a cache line. Lines without a space
    // are kept.
    auto last = line.rfind(' ');
    if (last != std::string::npos && keys.count(unescape_path(line.substr(last + 1)))) {
      changed = true;
      continue;
    }
    kept += line + "\n";
  }
  // Rewritten only when a line was dropped. The write's result does not affect the caller, whose
  // removal already happened.
  if (changed) (void)os::write_file_atomic(cache, kept);
}

}  // namespace

std::string escape_path(const std::string& raw) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    // Every other byte becomes %XX in uppercase hex: a space gives %20, and the UTF-8 bytes of "é"
    // give %C3%A9.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string unescape_path(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as is; the digits are read in either case.
    if (s[i] == '%' && i + 2 < s.size() && val(s[i + 1]) >= 0 && val(s[i + 2]) >= 0) {
      out += static_cast<char>(val(s[i + 1]) * 16 + val(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Location home_location() {
  const fs::path base = data_home();
  return {base / "Trash", base};
}

std::vector<Location> locations() {
  // The home trash is first even when it does not exist yet. add only records its identity, since
  // it is already in out.
  std::vector<Location> out{home_location()};
  std::set<std::pair<dev_t, ino_t>> seen;
  auto add = [&](const Location& l) {
    struct stat st {};
    if (::lstat(l.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Dedupes by device and inode, so one folder reached through two mount points is listed once.
    if (!seen.insert({st.st_dev, st.st_ino}).second) return false;
    if (&l != &out.front()) out.push_back(l);
    return true;
  };
  add(out.front());
  const std::string uid = uid_text();
  for (const auto& m : os::read_mounts()) {
    if (pseudo_fs(m.fs_type)) continue;
    const fs::path point = m.mount_point;
    int err = 0;
    os::Fd top = os::open_folder_nofollow(point, err);
    if (!top) continue;
    // Only existing folders are added; unlike put, nothing is created here.
    if (shared_trash_valid(top.get())) add({point / ".Trash" / uid, point});
    add({point / (".Trash-" + uid), point});
  }
  return out;
}

Result<std::vector<Entry>> list(const std::vector<Location>& where) {
  std::vector<Entry> out;
  for (const auto& l : where) {
    const fs::path info_dir = l.dir / "info";
    int err = 0;
    os::Fd fd = os::open_folder_nofollow(info_dir, err);
    if (!fd) {
      // A location with no info folder simply has no entries; any other open failure fails the
      // whole listing.
      if (err == ENOENT) continue;
      return fail(os::shown_path(info_dir.native()) + ": " + os::error_text(err));
    }
    // fdopendir owns the duplicate, so closedir leaves fd open for the openat calls below. A
    // failed dup makes fdopendir fail and is reported.
    DIR* d = ::fdopendir(::dup(fd.get()));
    if (!d) return fail(os::shown_path(info_dir.native()) + ": " + os::error_text(errno));
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      const std::size_t sl = std::char_traits<char>::length(info_suffix);
      // A name must have something before the suffix; a bare ".trashinfo" is skipped.
      if (n.size() > sl && n.compare(n.size() - sl, sl, info_suffix) == 0) names.push_back(n);
    }
    ::closedir(d);
    // Sorting gives the by-name order within each location that list promises.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      int rfd = ::openat(fd.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // A record that cannot be opened is skipped, not reported.
      if (rfd < 0) continue;
      std::string text;
      char buf[4096];
      ssize_t got;
      while ((got = ::read(rfd, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, got);
      ::close(rfd);
      std::istringstream in(text);
      std::string line, path_value, date_value;
      bool header = false;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Keys count only inside the [Trash Info] group, and the first of each wins. Any other
        // group header ends the group; CR is stripped for CRLF files.
        if (line == "[Trash Info]") header = true;
        else if (header && line.rfind("Path=", 0) == 0 && path_value.empty()) path_value = line.substr(5);
        else if (header && line.rfind("DeletionDate=", 0) == 0 && date_value.empty()) date_value = line.substr(13);
        else if (!line.empty() && line.front() == '[') header = false;
      }
      // A record without Path= is skipped; one without a date keeps deletedUnix 0.
      if (path_value.empty()) continue;
      fs::path original = unescape_path(path_value);
      // A relative Path= is joined to the location's base, the reverse of record_text.
      if (!original.is_absolute()) original = l.base / original;
      Entry e;
      // The stored path is derived from the record name whether or not files/NAME exists.
      e.key = n.substr(0, n.size() - std::char_traits<char>::length(info_suffix));
      e.trash_dir = l.dir;
      e.stored = l.dir / "files" / e.key;
      e.name = original.filename().string();
      e.folder = original.parent_path();
      e.deletedUnix = parse_deletion_date(date_value);
      out.push_back(std::move(e));
    }
  }
  return out;
}

Status put(int parent_fd, const std::string& name, const fs::path& path, const struct stat& st) {
  // The home trash is made first (with its parents, on a fresh account): only then does its file
  // system say which items are its own. When it cannot be made, the nearest folder above it that
  // exists tells; an item there is refused rather than put in a trash at the top of that volume.
  Result<Opened> chosen = open_home_trash();
  struct stat home_st {};
  bool home_device = false;
  if (chosen) {
    // The item stays in the home trash only when the home trash folder carries the item's device.
    home_device = ::fstat(chosen->dir.get(), &home_st) == 0 && home_st.st_dev == st.st_dev;
  } else {
    // With no home trash, the walk goes up to the nearest existing folder above the data home. For
    // example, if ~/.local/share cannot be made but ~ exists on the item's device, the home error
    // is returned instead of using a trash at that volume's top.
    for (fs::path p = data_home(); !p.empty(); p = p.parent_path()) {
      if (::stat(p.c_str(), &home_st) == 0) {
        if (home_st.st_dev == st.st_dev) return fail(chosen.error());
        break;
      }
      // The root is its own parent, which ends the walk.
      if (p == p.parent_path()) break;
    }
  }
  if (!home_device) {
    auto top = top_dir_of(path, st.st_dev);
    if (!top)
      return fail(i18n::t("Aucune Corbeille utilisable sur le volume de cet élément.",
                          "No usable Trash on this item's volume."));
    chosen = open_top_trash(*top);
    if (!chosen) return fail(chosen.error());
  }
  Opened& t = *chosen;
  const std::time_t now = std::time(nullptr);
  // The record text is built once, so every name tried carries the same date.
  const std::string record = record_text(path, t.where, now);
  // Tries up to 99999 names: the item's name, then name.2, name.3 and so on.
  for (unsigned n = 1; n < 100000; ++n) {
    const std::string key = candidate(name, n);
    const std::string info_name = key + info_suffix;
    // O_CREAT|O_EXCL claims the record name atomically; an existing record moves on to the next
    // name.
    int fd = ::openat(t.info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(os::error_text(errno));
    }
    struct stat existing {};
    if (::fstatat(t.files.get(), key.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      // A stored item without its record: leave it, take another name.
      ::close(fd);
      ::unlinkat(t.info.get(), info_name.c_str(), 0);
      continue;
    }
    // Not synced (as other Trash implementations do not): a crash of the process loses nothing,
    // and one flush per item would make moving many small items many times slower.
    Status written = os::write_all(fd, record);
    ::close(fd);
    // A record that could not be fully written is removed, so no partial record is left behind.
    if (!written) {
      ::unlinkat(t.info.get(), info_name.c_str(), 0);
      return written;
    }
    // RENAME_NOREPLACE fails with EEXIST if files/NAME appeared after the check; the record is
    // then removed and the next name tried. Any other error also removes the record.
    if (::renameat2(parent_fd, name.c_str(), t.files.get(), key.c_str(), RENAME_NOREPLACE) == 0) return ok();
    int e = errno;
    ::unlinkat(t.info.get(), info_name.c_str(), 0);
    if (e == EEXIST) continue;
    return fail(os::error_text(e));
  }
  // All names were taken.
  return fail(os::error_text(EEXIST));
}

Status put_back(const Entry& entry, const fs::path& to) {
  int err = 0;
  // An ELOOP or ENOTDIR from this open is reported as a path through a symbolic link.
  os::Parent parent = os::open_parent_nofollow(to, err);
  if (!parent.fd) {
    if (err == ELOOP || err == ENOTDIR)
      return fail(i18n::t("Le chemin passe par un lien symbolique : ouvrez sa destination réelle.",
                          "The path goes through a symbolic link: open its real destination."));
    return fail(os::error_text(err));
  }
  os::Fd files = os::open_folder_nofollow(entry.trash_dir / "files", err);
  if (!files) return fail(os::error_text(err));
  // Never overwrites: something already at the destination gives EEXIST, or ENOTEMPTY for a
  // folder.
  if (::renameat2(files.get(), entry.key.c_str(), parent.fd.get(), parent.name.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EEXIST || e == ENOTEMPTY)
      return fail(i18n::t(
          "Un élément porte déjà ce nom à l'emplacement d'origine : renommez-le ou déplacez-le d'abord.",
          "An item with this name already exists at the original location: rename or move it first."));
    if (e == EXDEV)
      return fail(i18n::t("L'emplacement d'origine est sur un autre volume que la Corbeille : remettez cet élément "
                          "en place depuis le gestionnaire de fichiers.",
                          "The original location is on another volume than the Trash: put this item back from "
                          "the file manager."));
    return fail(os::error_text(e));
  }
  os::Fd info = os::open_folder_nofollow(entry.trash_dir / "info", err);
  // The record goes only after the item is back; failing to remove it does not fail the restore.
  if (info) ::unlinkat(info.get(), (entry.key + info_suffix).c_str(), 0);
  forget_sizes(entry.trash_dir, {entry.key});
  return ok();
}

Json to_json(const TrashInfo& info) {
  Json j = Json::object();
  // or_null turns an unknown value into JSON null.
  j["bytes"] = or_null(info.bytes);
  j["items"] = or_null(info.items);
  return j;
}

Json to_json(const EmptyResult& r) {
  Json j = Json::object();
  j["freedBytes"] = r.freedBytes;
  j["items"] = or_null(r.items);
  return j;
}

TrashInfo info(const std::vector<Location>& where) {
  TrashInfo out;
  auto entries = list(where);
  // A failed listing leaves both counts null.
  if (!entries) return out;
  out.items = entries->size();
  std::uint64_t total = 0;
  bool known = true;
  for (const auto& e : *entries) {
    struct stat st {};
    // An entry whose stored item is missing still counts as an item but makes the byte total
    // unknown.
    if (::lstat(e.stored.c_str(), &st) != 0) {
      known = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      total += platform::allocated_size(st);
      continue;
    }
    if (auto size = folder_size(e.stored)) total += *size;
    else known = false;
  }
  // bytes is set only when every entry could be measured.
  if (known) out.bytes = total;
  return out;
}

TrashInfo info() { return info(locations()); }

Result<Emptying> empty(const std::vector<Location>& where) {
  // The free space of every volume that holds one of the trash folders, before and after.
  std::map<dev_t, fs::path> volumes;
  for (const auto& l : where) {
    struct stat st {};
    // One folder per device; emplace keeps the first folder seen for it.
    if (::stat(l.dir.c_str(), &st) == 0) volumes.emplace(st.st_dev, l.dir);
  }
  std::map<dev_t, std::uint64_t> before;
  for (const auto& [dev, dir] : volumes)
    if (auto s = platform::disk_space(dir)) before[dev] = s->available;

  auto entries = list(where);
  if (!entries) return fail(entries.error());
  Emptying out;
  out.listed = entries->size();
  std::map<fs::path, std::set<std::string>> gone;
  for (const auto& e : *entries) {
    int err = 0;
    // If files cannot be opened, the stored item is not touched, yet removing the record still
    // counts the entry as removed.
    os::Fd files = os::open_folder_nofollow(e.trash_dir / "files", err);
    os::Fd info_dir = os::open_folder_nofollow(e.trash_dir / "info", err);
    // Only the first failure is kept in out.error; later entries are still tried.
    if (!info_dir) {
      if (!out.error) out.error = os::error_text(err);
      continue;
    }
    Status removed = ok();
    struct stat st {};
    if (files && ::fstatat(files.get(), e.key.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Folders go through remove_tree with the mount-point message; anything else, links
      // included, is unlinked.
      if (S_ISDIR(st.st_mode))
        removed = os::remove_tree(files.get(), e.key, st,
                                  i18n::format(i18n::t("Point de montage dans la Corbeille ({}) : démontez-le d'abord.",
                                                       "Mount point in the Trash ({}): unmount it first."),
                                               {os::shown_path(e.stored.native())}));
      else if (::unlinkat(files.get(), e.key.c_str(), 0) != 0) removed = fail(os::error_text(errno));
    }
    // The stored item goes first, then its record: an interruption leaves a record without an
    // item, never an item nobody can find.
    if (removed && ::unlinkat(info_dir.get(), (e.key + info_suffix).c_str(), 0) != 0 && errno != ENOENT)
      removed = fail(os::error_text(errno));
    if (!removed) {
      if (!out.error) out.error = removed.error();
      continue;
    }
    ++out.removed;
    gone[e.trash_dir].insert(e.key);
  }
  // Each trash folder's cache is rewritten once, with all of its removed names.
  for (const auto& [dir, keys] : gone) forget_sizes(dir, keys);

  // Only the volumes something left count: elsewhere, other programs' writes would read as freed.
  std::set<dev_t> touched;
  // Devices of trash folders from which at least one entry was removed.
  for (const auto& [dir, keys] : gone) {
    struct stat ds;
    if (::stat(dir.c_str(), &ds) == 0) touched.insert(ds.st_dev);
  }
  for (const auto& [dev, dir] : volumes) {
    auto it = before.find(dev);
    if (it == before.end() || !touched.count(dev)) continue;
    // Only growth counts: 10 GiB free before and 12 GiB after adds 2 GiB; a shrink adds nothing.
    if (auto s = platform::disk_space(dir); s && s->available > it->second) out.freedBytes += s->available - it->second;
  }
  return out;
}

std::string partial_text(const Emptying& e) {
  // The error part is empty when no failure was recorded.
  return i18n::format(i18n::t("La Corbeille n'a été vidée qu'en partie ({} éléments sur {}, {} libérés) : {}",
                              "The Trash was only partly emptied ({} of {} items, {} freed): {}"),
                      {std::to_string(e.removed), std::to_string(e.listed), human(e.freedBytes),
                       e.error ? *e.error : std::string()});
}

}  // namespace zembrol::trash_manager
