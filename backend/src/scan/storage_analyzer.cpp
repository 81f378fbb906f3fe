#include "scan/storage_analyzer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"
#include "platform/os/text.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace storage_analyzer {

namespace {

constexpr unsigned meta_mask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// No-follow metadata of a path, or of `name` inside an open folder. AT_NO_AUTOMOUNT keeps an
// automount point from being mounted just by looking at it.
bool meta_at(int dir_fd, const char* name, struct statx& out) {
  return ::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, meta_mask, &out) == 0;
}

bool meta_of(const fs::path& path, struct statx& out) { return meta_at(AT_FDCWD, path.c_str(), out); }

bool is_link(const struct statx& m) { return S_ISLNK(m.stx_mode); }
bool is_folder(const struct statx& m) { return S_ISDIR(m.stx_mode); }

// The size the application counts for one item, as the tree scanner counts it: a sparse or
// compressed file its blocks, anything else its length (a folder's own entry included, a link the
// length of its target text).
std::uint64_t counted_size(const struct statx& m) { return platform::allocated_size(m); }

std::optional<std::int64_t> unix_seconds(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return t.tv_sec;
}

// The last component of a path text, "" when it has none ("/", "").
std::string_view last_name(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return {};
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::optional<std::string> parent_text(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos || p == "/") return std::nullopt;
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) parent = "/";
  return os::utf8_lossy(parent);
}


std::optional<std::string> link_target(const fs::path& path) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return os::utf8_lossy(buf);
    }
    if (buf.size() >= 1 << 20) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string mode_text(std::uint16_t mode) {
  std::string s = "---------";
  const char letters[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400 >> i)) s[i] = letters[i % 3];
  auto special = [&](int pos, std::uint16_t bit, char with_x, char without_x) {
    if (mode & bit) s[pos] = s[pos] == 'x' ? with_x : without_x;
  };
  special(2, S_ISUID, 's', 'S');
  special(5, S_ISGID, 's', 'S');
  special(8, S_ISVTX, 't', 'T');
  return s;
}

// Whether the item can be read now, without ever opening what could block or act on open: FIFOs,
// sockets and devices are judged by their access rights only. A link counts as readable.
bool readable_now(const fs::path& path, const struct statx& m) {
  if (is_link(m)) return true;
  if (is_folder(m)) {
    os::Fd fd(::open(path.c_str(), folder_flags));
    return static_cast<bool>(fd);
  }
  if (S_ISREG(m.stx_mode)) {
    // O_NONBLOCK: should the file be swapped for a FIFO since the metadata read, opening it
    // still returns at once.
    os::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return static_cast<bool>(fd);
  }
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

void put_optional(Json& j, const char* key, const auto& v) {
  if (v) j[key] = *v;
  else j[key] = nullptr;
}

}  // namespace

void put_entry(Json& j, const Entry& e) {
  j["name"] = e.name;
  j["path"] = e.path;
  j["kind"] = e.kind;
  put_optional(j, "allocated", e.allocated);
  put_optional(j, "logical", e.logical);
  put_optional(j, "files", e.files);
  put_optional(j, "dirs", e.dirs);
  j["denied"] = e.denied;
  j["cloudOnly"] = e.cloudOnly;
  j["hidden"] = e.hidden;
  j["extension"] = e.extension;
  put_optional(j, "modifiedUnix", e.modifiedUnix);
  put_optional(j, "createdUnix", e.createdUnix);
  j["risk"] = to_json(e.risk);
  j["fingerprint"] = e.fingerprint;
  put_optional(j, "symlinkTarget", e.symlinkTarget);
}

Json to_json(const Entry& e) {
  Json j = Json::object();
  put_entry(j, e);
  return j;
}

Json to_json(const Listing& l) {
  Json j = Json::object();
  j["path"] = l.path;
  put_optional(j, "parent", l.parent);
  Json entries = Json::array();
  for (const auto& e : l.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  j["measured"] = l.measured;
  j["unreadable"] = l.unreadable;
  j["risk"] = to_json(l.risk);
  return j;
}

Json to_json(const Properties& p) {
  Json j = Json::object();
  put_entry(j, p.entry);
  put_optional(j, "accessedUnix", p.accessedUnix);
  put_optional(j, "mode", p.mode);
  j["hardLinks"] = p.hardLinks;
  j["readable"] = p.readable;
  return j;
}

Json to_json(const Disk& d) {
  Json j = Json::object();
  j["totalBytes"] = d.totalBytes;
  j["usedBytes"] = d.usedBytes;
  j["availableBytes"] = d.availableBytes;
  return j;
}

Json to_json(const Location& l) {
  Json j = Json::object();
  j["key"] = l.key;
  j["name"] = l.name;
  j["path"] = l.path;
  j["kind"] = l.kind;
  j["exists"] = l.exists;
  if (l.disk) j["disk"] = to_json(*l.disk);
  else j["disk"] = nullptr;
  return j;
}

Entry entry_for(const fs::path& path, const struct statx& m, const ScanIndex* index, const Roots& roots) {
  Entry e;
  const std::string_view native = path.native();
  const std::string_view last = last_name(native);
  e.name = os::utf8_lossy(last.empty() ? native : last);
  const bool link = is_link(m);
  // A mount point met here is still a folder: what keeps walks out of it is the walk itself.
  const bool real_folder = is_folder(m);

  if (real_folder) {
    if (index && index->covers(path)) {
      if (auto s = index->dir_stats(path)) {
        e.allocated = s->allocated;
        e.logical = s->logical;
        e.files = s->files;
        e.dirs = s->dirs;
        e.denied = s->denied;
      }
    }
  } else {
    e.allocated = platform::allocated_size(m);
    e.logical = m.stx_size;
  }
  e.cloudOnly = false;
  e.hidden = platform::is_hidden(e.name);
  e.path = os::utf8_lossy(native);
  e.kind = link ? "symlink" : real_folder ? "dir" : "file";
  if (!link && !real_folder) e.extension = filesystem_scanner::extension_of(native);
  e.modifiedUnix = unix_seconds(m.stx_mtime);
  if (m.stx_mask & STATX_BTIME) e.createdUnix = unix_seconds(m.stx_btime);
  e.risk = classify(path, real_folder, roots);
  e.fingerprint = platform::fingerprint(path, m);
  if (link) e.symlinkTarget = link_target(path);
  return e;
}

Result<Listing> list_directory(const fs::path& path, const ScanIndex* index, const Roots& roots) {
  struct statx self;
  if (!meta_of(path, self)) return fail(os::shown_path(path.native()) + " : " + os::error_text(errno));
  if (!is_folder(self)) return fail(i18n::t("Ce chemin n'est pas un dossier.", "This path is not a folder."));

  int fd = ::open(path.c_str(), folder_flags);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return fail(i18n::format(i18n::t("Lecture impossible ({}). {}", "Cannot read ({}). {}"),
                             {os::error_text(err), platform::permission_hint()}));
  }

  Listing l;
  // The names first, so the entries are built into room made once: a folder of 100,000 items
  // would otherwise spend most of its time moving entries while the list grows.
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) ++l.unreadable;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // Items are looked at through the folder's own descriptor: nothing is opened, so a FIFO, a
  // socket or a device in the folder cannot hold the listing up.
  l.entries.reserve(names.size());
  for (const auto& name : names) {
    struct statx m;
    if (!meta_at(fd, name.c_str(), m)) {
      ++l.unreadable;
      continue;
    }
    l.entries.push_back(entry_for(os::child_path(path.native(), name), m, index, roots));
  }
  ::closedir(dir);

  l.path = os::utf8_lossy(path.native());
  l.parent = parent_text(path.native());
  l.measured = index && index->covers(path);
  l.risk = classify(path, true, roots);
  return l;
}

Result<Properties> properties(const fs::path& path, const ScanIndex* index, const Roots& roots) {
  struct statx m;
  if (!meta_of(path, m)) return fail(os::shown_path(path.native()) + " : " + os::error_text(errno));
  Properties p;
  p.readable = readable_now(path, m);
  p.accessedUnix = unix_seconds(m.stx_atime);
  p.entry = entry_for(path, m, index, roots);
  p.mode = mode_text(m.stx_mode);
  p.hardLinks = m.stx_nlink;
  return p;
}

Status reveal_in_file_manager(const fs::path& path) {
  struct statx m;
  if (!meta_of(path, m)) return fail(i18n::t("Cet élément n'existe plus.", "This item no longer exists."));
  return platform::reveal(path);
}

std::optional<Measure> measure_size(const fs::path& path, const Cancel& cancel, unsigned threads) {
  struct statx m;
  if (!meta_of(path, m)) return Measure{0, false};
  if (!is_folder(m)) return Measure{counted_size(m), false};
  if (cancel.is_set()) return std::nullopt;

  // Every entry counts its own size, a folder's and a mount point's included.
  struct Sum : tree_walk::Visitor {
    std::uint64_t bytes = 0;
    bool partial = false;
    tree_walk::Step entry(tree_walk::Folder&, const tree_walk::Entry& e) override {
      bytes += counted_size(e.meta);
      return tree_walk::Step::enter;
    }
    void denied(tree_walk::Folder&, std::string_view, int) override { partial = true; }
  };
  std::vector<Sum> sums(std::max(threads, 1u));
  tree_walk::Options o;
  o.cancel = &cancel;
  const auto walked = threads > 1 ? tree_walk::walk_parallel(path, o, sums) : tree_walk::walk(path, o, sums[0]);
  if (walked.cancelled || cancel.is_set()) return std::nullopt;
  Measure out{counted_size(m), walked.root_error != 0};
  for (const auto& s : sums) {
    out.bytes += s.bytes;
    out.partial = out.partial || s.partial;
  }
  return out;
}

std::vector<Entry> large_files(const ScanIndex& index, std::uint64_t min_bytes, std::uint64_t limit,
                               const Roots& roots) {
  std::vector<Entry> out;
  std::uint64_t passed = 0;
  for (const auto& f : index.largeFiles) {
    if (passed >= limit) break;
    if (f.allocated < min_bytes) continue;
    ++passed;
    struct statx m;
    if (!meta_of(f.path, m)) continue;
    out.push_back(entry_for(f.path, m, &index, roots));
  }
  return out;
}

std::optional<Disk> disk_status(const fs::path& path) {
  auto space = platform::disk_space(path);
  if (!space) return std::nullopt;
  Disk d;
  d.totalBytes = space->total;
  d.availableBytes = space->available;
  d.usedBytes = space->total > space->available ? space->total - space->available : 0;
  return d;
}

Location location(std::string key, std::string name, const fs::path& path, std::string kind) {
  Location l;
  l.key = std::move(key);
  l.name = std::move(name);
  l.path = os::utf8_lossy(path.native());
  l.kind = std::move(kind);
  // A relative path (from an unknown home) names no place: it would be looked up in the
  // current folder.
  struct statx m;
  l.exists = path.is_absolute() && meta_of(path, m);
  return l;
}

std::vector<Location> locations(const Roots& roots) {
  const fs::path& home = roots.home;
  std::vector<Location> list;
  struct Row {
    UserFolder which;
    const char* key;
    const char* fr;
    const char* en;
  };
  for (const Row& r : {Row{UserFolder::downloads, "downloads", "Téléchargements", "Downloads"},
                       Row{UserFolder::documents, "documents", "Documents", "Documents"},
                       Row{UserFolder::desktop, "desktop", "Bureau", "Desktop"},
                       Row{UserFolder::pictures, "pictures", "Images", "Pictures"},
                       Row{UserFolder::videos, "movies", "Vidéos", "Videos"},
                       Row{UserFolder::music, "music", "Musique", "Music"}}) {
    if (auto folder = user_folder(r.which, home)) list.push_back(location(r.key, i18n::t(r.fr, r.en), *folder, "personal"));
  }
  // The Linux counterpart of the per-user application data folder.
  list.push_back(location("library", i18n::t("Données d’applications (.local/share)", "App data (.local/share)"),
                          home / ".local/share", "library"));
  if (const char* od = std::getenv("OneDrive"); od && *od) list.push_back(location("onedrive", "OneDrive", od, "cloud"));
  for (const auto& dev : roots.dev_roots) {
    std::string rel;
    if (!home.empty())
      if (auto r = paths::relative_to(dev.native(), home.native())) rel = os::utf8_lossy(*r);
    list.push_back(location("projects:" + rel, rel, dev, "projects"));
  }
  list.push_back(location("home", i18n::t("Dossier personnel", "Home folder"), home, "home"));

  std::erase_if(list, [](const Location& l) { return !l.exists && l.kind != "personal"; });

  const fs::path vol = platform::system_volume();
  Location data = location("data", i18n::t("Disque système", "System disk"), vol, "disk");
  data.disk = disk_status(vol);
  list.push_back(std::move(data));
  for (const auto& v : platform::external_volumes()) {
    Location l = location("volume:" + os::utf8_lossy(v.root.native()), v.name, v.root, "volume");
    l.disk = disk_status(v.root);
    list.push_back(std::move(l));
  }
  return list;
}

std::optional<Entry> measured_entry(const fs::path& path, const ScanIndex* index, const Roots& roots,
                                    const Cancel& cancel, unsigned threads) {
  struct statx m;
  if (!meta_of(path, m)) return std::nullopt;
  Entry e = entry_for(path, m, index, roots);
  if (!e.allocated)
    if (auto size = measure_size(path, cancel, threads)) e.allocated = size->bytes;
  return e;
}

}  // namespace storage_analyzer

}  // namespace zembrol
