#include "scan/file_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string_view>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol {

Reason read_search_spec(const Json& v, SearchSpec& out) {
  SearchSpec s;
  const Field fields[] = {
      field("location", s.location, read_text),         field("kind", s.kind, read_text),
      field("minSizeMib", s.minSizeMib, read_u64),      field("maxSizeMib", s.maxSizeMib, read_u64),
      field("olderThanDays", s.olderThanDays, read_u64), field("newerThanDays", s.newerThanDays, read_u64),
      field("extensions", s.extensions, read_texts),    field("nameContains", s.nameContains, read_texts),
      field("sort", s.sort, read_text),                 field("explanation", s.explanation, read_text),
  };
  if (auto r = read_record(v, "struct SearchSpec", fields)) return r;
  out = std::move(s);
  return std::nullopt;
}

Json to_json(const SearchSpec& s) {
  Json j = Json::object();
  j["location"] = s.location;
  j["kind"] = s.kind;
  j["minSizeMib"] = s.minSizeMib;
  j["maxSizeMib"] = s.maxSizeMib;
  j["olderThanDays"] = s.olderThanDays;
  j["newerThanDays"] = s.newerThanDays;
  j["extensions"] = s.extensions;
  j["nameContains"] = s.nameContains;
  j["sort"] = s.sort;
  j["explanation"] = s.explanation;
  return j;
}

Json to_json(const SearchHit& hit) {
  Json j = Json::object();
  storage_analyzer::put_entry(j, hit.entry);
  j["activityUnix"] = hit.activityUnix;
  j["note"] = hit.note ? Json(*hit.note) : Json(nullptr);
  return j;
}

Json to_json(const SearchResult& r) {
  Json j = Json::object();
  j["root"] = r.root;
  Json hits = Json::array();
  for (const auto& h : r.hits) hits.push_back(to_json(h));
  j["hits"] = std::move(hits);
  j["truncated"] = r.truncated;
  return j;
}

namespace file_search {

namespace {

constexpr std::uint64_t mib = 1048576;
constexpr std::int64_t day = 86400;

// Dependency stores, build output, repositories and trash: never what the user is looking for.
constexpr std::string_view skipped_names[] = {".git", ".venv", "target", "vendor", ".Trash", "node_modules"};
constexpr std::string_view skipped_extensions[] = {"app", "bundle", "framework", "photoslibrary"};
// The same list as `skipped_names`, in the order the project-activity walk tests it.
constexpr std::string_view activity_skipped[] = {".git", "target", "vendor", ".Trash", "node_modules", ".venv"};
constexpr std::string_view markers[] = {"Cargo.toml", "package.json", "composer.json", "pyproject.toml", "go.mod",
                                        "pom.xml",    "build.gradle", "Gemfile",       ".git"};

constexpr unsigned stat_mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME |
                               STATX_BTIME | STATX_NLINK;
constexpr int stat_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

bool skipped_folder(std::string_view name) {
  for (auto n : skipped_names)
    if (n == name) return true;
  auto ext = filesystem_scanner::extension_of(name);
  for (auto e : skipped_extensions)
    if (e == ext) return true;
  return false;
}

using os::child_path;

std::int64_t seconds(const struct statx& st) { return static_cast<std::int64_t>(platform::mtime_secs(st)); }

// One folder's entries as read without following links; entries whose metadata cannot be read
// are left out. False when the folder cannot be listed.
template <class Fn>
bool list_folder(const std::string& path, Fn&& each) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct statx self {};
  bool have_self = ::statx(fd, "", AT_EMPTY_PATH, stat_mask, &self) == 0;
  alignas(8) char buf[32768];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      struct Dirent {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
      };
      auto* d = reinterpret_cast<Dirent*>(buf + off);
      off += d->d_reclen;
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      struct statx st {};
      if (::statx(fd, d->d_name, stat_flags, stat_mask, &st) != 0) continue;
      // A mount point below the folder is handled like a link: never entered.
      bool mount = S_ISDIR(st.stx_mode) && have_self && platform::is_mount_root(st, &self);
      each(name, st, mount);
    }
  }
  ::close(fd);
  return true;
}

bool is_project(const std::string& folder) {
  for (auto m : markers) {
    struct stat st {};
    if (::stat(child_path(folder, m).c_str(), &st) == 0) return true;
  }
  return false;
}

std::string project_note(const std::string& folder) {
  std::string found;
  for (auto m : markers) {
    struct stat st {};
    if (::stat(child_path(folder, m).c_str(), &st) != 0) continue;
    if (!found.empty()) found += ", ";
    found += m;
  }
  return i18n::format(i18n::t("Projet ({})", "Project ({})"), {found});
}

// The newest modification time in the project and two folder levels below it; dependency,
// build and repository folders are passed over.
std::int64_t project_activity(const std::string& folder) {
  std::int64_t newest = 0;
  std::vector<std::string> level{folder};
  for (int depth = 0; depth <= 2 && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const auto& f : level) {
      list_folder(f, [&](std::string_view name, const struct statx& st, bool mount) {
        for (auto s : activity_skipped)
          if (s == name) return;
        if (S_ISDIR(st.stx_mode) && !mount) {
          if (depth < 2) next.push_back(child_path(f, name));
          return;
        }
        newest = std::max(newest, seconds(st));
      });
    }
    level = std::move(next);
  }
  return newest;
}

struct Raw {
  std::string path;
  struct statx meta {};
  std::optional<std::string> note;
  std::int64_t activity = 0;
};

struct Shared {
  std::mutex lock;
  std::vector<Raw> list;
  bool stopped_early = false;
};

bool size_ok(const SearchSpec& spec, std::uint64_t bytes) {
  std::uint64_t whole = bytes / mib;
  if (whole < spec.minSizeMib) return false;
  return spec.maxSizeMib == 0 || whole <= spec.maxSizeMib;
}

void walk_folder(const std::string& folder, const SearchSpec& spec, std::int64_t now, const Cancel& cancel,
                 Shared& shared, std::vector<std::string>& enter) {
  if (cancel.is_set()) return;
  {
    std::lock_guard lock(shared.lock);
    if (shared.list.size() >= max_candidates) {
      shared.stopped_early = true;
      return;
    }
  }
  auto add = [&](Raw raw) {
    std::lock_guard lock(shared.lock);
    shared.list.push_back(std::move(raw));
  };
  list_folder(folder, [&](std::string_view name, const struct statx& st, bool mount) {
    if (S_ISLNK(st.stx_mode) || mount) return;
    std::string path = child_path(folder, name);
    if (!S_ISDIR(st.stx_mode)) {
      if (!S_ISREG(st.stx_mode)) return;  // sockets, pipes and devices are not files to find
      if (spec.kind != "any" && spec.kind != "file") return;
      if (!age_ok(spec.olderThanDays, spec.newerThanDays, seconds(st), now)) return;
      if (!size_ok(spec, st.stx_size)) return;
      if (!name_ok(spec, path, true)) return;
      add(Raw{std::move(path), st, std::nullopt, seconds(st)});
      return;
    }
    if (skipped_folder(name)) return;
    if (spec.kind == "dir" || spec.kind == "any") {
      if (age_ok(spec.olderThanDays, spec.newerThanDays, seconds(st), now) && name_ok(spec, path, false))
        add(Raw{path, st, std::nullopt, seconds(st)});
      enter.push_back(std::move(path));
    } else if (spec.kind == "project") {
      if (!is_project(path)) {
        enter.push_back(std::move(path));
        return;
      }
      std::int64_t activity = project_activity(path);
      if (age_ok(spec.olderThanDays, spec.newerThanDays, activity, now) && name_ok(spec, path, false))
        add(Raw{path, st, project_note(path), activity});
    } else {
      enter.push_back(std::move(path));
    }
  });
}

bool wants_measure(const SearchSpec& spec) { return spec.minSizeMib != 0 || spec.maxSizeMib != 0 || spec.sort == "size"; }

std::filesystem::path known_or(UserFolder which, const char* fallback, const Roots& roots) {
  if (paths::equal(roots.home, platform::home()))
    if (auto f = user_folder(which, roots.home)) return *f;
  return roots.home / fallback;
}

}  // namespace

bool age_ok(std::uint64_t older_than_days, std::uint64_t newer_than_days, std::int64_t time, std::int64_t now) {
  std::int64_t diff = now - time;
  std::uint64_t days = diff > 0 ? static_cast<std::uint64_t>(diff / day) : 0;
  if (days < older_than_days) return false;
  return newer_than_days == 0 || days <= newer_than_days;
}

bool name_ok(const SearchSpec& spec, const std::filesystem::path& path, bool is_file) {
  std::string name = os::lower(path.filename().native());
  std::vector<std::string> exts;
  for (const auto& e : spec.extensions) {
    std::string_view t = os::trim_unicode(e);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    if (!t.empty()) exts.push_back(os::lower(t));
  }
  if (!exts.empty()) {
    if (!is_file) return false;
    auto ext = filesystem_scanner::extension_of(path.native());
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return false;
  }
  for (const auto& w : spec.nameContains) {
    std::string_view t = os::trim_unicode(w);
    if (t.empty()) continue;
    if (name.find(os::lower(t)) == std::string::npos) return false;
  }
  return true;
}

std::filesystem::path resolve_location(const std::string& location, const std::optional<std::filesystem::path>& index_root,
                                       const Roots& roots) {
  const auto& home = roots.home;
  bool mac = roots.os == platform::Os::macOS;
  bool windows = roots.os == platform::Os::Windows;
  if (location == "music") return known_or(UserFolder::music, "Music", roots);
  if (location == "movies") return known_or(UserFolder::videos, mac ? "Movies" : "Videos", roots);
  if (location == "pictures") return known_or(UserFolder::pictures, "Pictures", roots);
  if (location == "desktop") return known_or(UserFolder::desktop, "Desktop", roots);
  if (location == "documents") return known_or(UserFolder::documents, "Documents", roots);
  if (location == "downloads") return known_or(UserFolder::downloads, "Downloads", roots);
  if (location == "library") return home / (mac ? "Library" : windows ? "AppData" : ".local/share");
  if (location == "icloud") {
    if (mac) return home / "Library/Mobile Documents/com~apple~CloudDocs";
    if (windows) {
      if (const char* v = std::getenv("OneDrive"); v && *v) return std::filesystem::path(v);
      return home / "OneDrive";
    }
    return home;
  }
  if (location == "analyse") return index_root ? *index_root : home;
  if (location == "projects") {
    for (const auto& d : roots.dev_roots) {
      std::error_code ec;
      if (std::filesystem::is_directory(d, ec)) return d;
    }
    return home;
  }
  return home;
}

std::optional<SearchResult> run(const SearchSpec& spec, const IndexCell& index, const Roots& roots,
                                const Cancel& cancel) {
  std::optional<std::filesystem::path> index_root;
  {
    std::shared_lock lock(index.lock);
    if (index.index) index_root = index.index->root;
  }
  auto folder = resolve_location(spec.location, index_root, roots);
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  Shared shared;
  std::vector<std::string> start{folder.native()};
  tbb::parallel_for_each(start.begin(), start.end(), [&](const std::string& f, tbb::feeder<std::string>& feeder) {
    std::vector<std::string> enter;
    walk_folder(f, spec, now, cancel, shared, enter);
    for (auto& e : enter) feeder.add(std::move(e));
  });
  if (cancel.is_set()) return std::nullopt;

  auto& raws = shared.list;
  std::vector<std::optional<SearchHit>> built(raws.size());
  {
    // The index is read for every entry, under one hold of its read lock; measuring, which may
    // take long, happens after it is released so that a finishing scan is not kept waiting.
    std::shared_lock lock(index.lock);
    const ScanIndex* held = index.index.get();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raws.size()), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        if (cancel.is_set()) continue;
        SearchHit hit;
        hit.entry = storage_analyzer::entry_for(raws[i].path, raws[i].meta, held, roots);
        hit.activityUnix = raws[i].activity;
        hit.note = raws[i].note;
        built[i] = std::move(hit);
      }
    });
  }
  bool bounded = spec.minSizeMib != 0 || spec.maxSizeMib != 0;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raws.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      auto& hit = built[i];
      if (!hit) continue;
      if (cancel.is_set()) {
        hit.reset();
        continue;
      }
      if (!S_ISDIR(raws[i].meta.stx_mode)) continue;
      if (!hit->entry.allocated && wants_measure(spec)) {
        if (auto m = storage_analyzer::measure_size(raws[i].path, cancel)) hit->entry.allocated = m->bytes;
      }
      if (bounded && (!hit->entry.allocated || !size_ok(spec, *hit->entry.allocated))) hit.reset();
    }
  });

  SearchResult result;
  result.root = os::utf8_lossy(folder.native());
  for (auto& h : built)
    if (h) result.hits.push_back(std::move(*h));
  auto size_of = [](const SearchHit& h) { return h.entry.allocated.value_or(0); };
  if (spec.sort == "oldest") {
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.activityUnix < b.activityUnix; });
  } else if (spec.sort == "newest") {
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.activityUnix > b.activityUnix; });
  } else {
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [&](const SearchHit& a, const SearchHit& b) { return size_of(a) > size_of(b); });
  }
  result.truncated = result.hits.size() > max_hits || shared.stopped_early;
  if (result.hits.size() > max_hits) result.hits.resize(max_hits);
  return result;
}

}  // namespace file_search

}  // namespace zembrol
