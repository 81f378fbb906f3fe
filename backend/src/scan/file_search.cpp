/*
 * Searches one named place of the user's for files, folders or project folders that pass the size,
 * age, extension and name filters of a SearchSpec. `run` resolves the place to a folder and walks
 * it in parallel with one SearchVisitor per thread; the visitors share a candidate counter that
 * stops new folders once `max_candidates` are listed. The candidates are then turned into hits
 * under the index's read lock, and folders are measured after that lock is released when a size
 * bound or size sort needs them. Finally the hits are sorted and cut to `max_hits`. The JSON
 * readers and writers for the spec and results sit alongside.
 */
#include "scan/file_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include <oneapi/tbb/parallel_for.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol {

// Every field is read into the local `s`, and `out` is assigned only when `read_record` returns no
// reason, so a refused value leaves `out` as it was.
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

// The hit's entry keys come first, then its activity time and its note, which is written through
// `or_null` since most hits have none.
Json to_json(const SearchHit& hit) {
  Json j = Json::object();
  storage_analyzer::put_entry(j, hit.entry);
  j["activityUnix"] = hit.activityUnix;
  j["note"] = or_null(hit.note);
  return j;
}

// Hits are written in the order `run` left them: already sorted and cut to `max_hits`.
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
// Matched against a folder's lower-cased extension, so a folder named "Photos.photoslibrary" or
// "Tool.APP" is passed over just like one named "node_modules".
constexpr std::string_view skipped_extensions[] = {"app", "bundle", "framework", "photoslibrary"};
// The same list as `skipped_names`, in the order the project-activity walk tests it.
constexpr std::string_view activity_skipped[] = {".git", "target", "vendor", ".Trash", "node_modules", ".venv"};
// The presence of any of these as a direct child, of any type, makes a folder a project.
constexpr std::string_view markers[] = {"Cargo.toml", "package.json", "composer.json", "pyproject.toml", "go.mod",
                                        "pom.xml",    "build.gradle", "Gemfile",       ".git"};

// The metadata asked for every entry of both walks; the age filters read the modification time
// from it, and `entry_for` receives it whole.
constexpr unsigned stat_mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME |
                               STATX_BTIME | STATX_NLINK;

// Names are compared exactly and case-sensitively; extensions go through `extension_of`, which
// lower-cases them.
bool skipped_folder(std::string_view name) {
  for (auto n : skipped_names)
    if (n == name) return true;
  auto ext = filesystem_scanner::extension_of(name);
  for (auto e : skipped_extensions)
    if (e == ext) return true;
  return false;
}

using os::child_path;

// The modification time as signed seconds, the form that `age_ok` and the activity sort compare.
std::int64_t seconds(const struct statx& st) { return static_cast<std::int64_t>(platform::mtime_secs(st)); }

// Stops at the first marker found; `::stat` follows symbolic links, so a marker that is a link to
// something missing does not count.
bool is_project(const std::string& folder) {
  for (auto m : markers) {
    struct stat st {};
    if (::stat(child_path(folder, m).c_str(), &st) == 0) return true;
  }
  return false;
}

// Lists every marker present in the order of `markers`, e.g. a folder holding package.json and
// .git gives "Project (package.json, .git)" in the English text.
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
  // Starts at 0, so a project whose walk reaches no entry counts as last active at the epoch and
  // passes any "older than" bound.
  std::int64_t newest = 0;
  tree_walk::Options o;
  o.mask = stat_mask;
  tree_walk::each(folder, o, [&](tree_walk::Folder& f, const tree_walk::Entry& e) {
    for (auto s : activity_skipped)
      if (s == e.name) return tree_walk::Step::skip;
    // Folders met while listing the project itself or its direct subfolders are entered, and
    // deeper ones are not. A folder's own time is never taken; only the times of files, links and
    // mount points count.
    if (e.kind == tree_walk::Kind::folder && !e.mount) return f.depth() < 2 ? tree_walk::Step::enter : tree_walk::Step::skip;
    newest = std::max(newest, seconds(e.meta));
    return tree_walk::Step::enter;
  });
  return newest;
}

// A candidate as the walk found it. `activity` is the modification time for files and folders and
// the project-wide newest time for projects; `note` is set only for projects.
struct Raw {
  std::string path;
  struct statx meta {};
  std::optional<std::string> note;
  std::int64_t activity = 0;
};

// Sizes are compared in whole MiB, rounded down: a 1.5 MiB file counts as 1, so `minSizeMib` = 2
// refuses it and `maxSizeMib` = 1 keeps it.
bool size_ok(const SearchSpec& spec, std::uint64_t bytes) {
  std::uint64_t whole = bytes / mib;
  if (whole < spec.minSizeMib) return false;
  return spec.maxSizeMib == 0 || whole <= spec.maxSizeMib;
}

// One thread's candidates. The walk starts no new folder once the threads together have listed
// `max_candidates`.
class SearchVisitor : public tree_walk::Visitor {
 public:
  // Every copy made from one visitor points at the same spec and the same shared counter, while
  // each copy keeps its own `found`.
  SearchVisitor(const SearchSpec& spec, std::int64_t now, std::atomic<std::size_t>& listed)
      : spec_(&spec), now_(now), listed_(&listed) {}

  std::vector<Raw> found;

  // Checked only when a folder begins, so a folder already being listed is finished and the total
  // can pass `max_candidates` a little.
  tree_walk::Step begin(tree_walk::Folder&) override {
    return listed_->load(std::memory_order_relaxed) >= max_candidates ? tree_walk::Step::stop : tree_walk::Step::enter;
  }

  tree_walk::Step entry(tree_walk::Folder& f, const tree_walk::Entry& e) override {
    const SearchSpec& spec = *spec_;
    const auto& st = e.meta;
    // Links and mount points are neither matched nor followed.
    if (e.kind == tree_walk::Kind::link || e.mount) return tree_walk::Step::skip;
    if (e.kind != tree_walk::Kind::folder) {
      if (e.kind != tree_walk::Kind::file) return tree_walk::Step::skip;  // sockets, pipes and devices are not files to find
      if (spec.kind != "any" && spec.kind != "file") return tree_walk::Step::skip;
      if (!age_ok(spec.olderThanDays, spec.newerThanDays, seconds(st), now_)) return tree_walk::Step::skip;
      if (!size_ok(spec, st.stx_size)) return tree_walk::Step::skip;
      std::string path = f.child(e.name);
      if (!name_ok(spec, path, true)) return tree_walk::Step::skip;
      // Files have nothing to enter, so a match is still answered with skip.
      add(Raw{std::move(path), st, std::nullopt, seconds(st)});
      return tree_walk::Step::skip;
    }
    if (skipped_folder(e.name)) return tree_walk::Step::skip;
    // A folder is matched on its own modification time and name here. Its size is checked in
    // `run`, after it may have been measured.
    if (spec.kind == "dir" || spec.kind == "any") {
      std::string path = f.child(e.name);
      if (age_ok(spec.olderThanDays, spec.newerThanDays, seconds(st), now_) && name_ok(spec, path, false))
        add(Raw{std::move(path), st, std::nullopt, seconds(st)});
      // Entered whether it matched or not, so its descendants can match too.
      return tree_walk::Step::enter;
    }
    if (spec.kind == "project") {
      std::string path = f.child(e.name);
      // A folder that is not a project is searched deeper. A project is listed but not entered, so
      // projects nested inside it are never listed.
      if (!is_project(path)) return tree_walk::Step::enter;
      std::int64_t activity = project_activity(path);
      if (age_ok(spec.olderThanDays, spec.newerThanDays, activity, now_) && name_ok(spec, path, false))
        add(Raw{path, st, project_note(path), activity});
      return tree_walk::Step::skip;
    }
    // With kind "file" or an unknown kind, folders are only walked through and never listed.
    return tree_walk::Step::enter;
  }

 private:
  void add(Raw raw) {
    found.push_back(std::move(raw));
    // The count feeds `begin` in every thread; relaxed order suffices because it only bounds the
    // walk.
    listed_->fetch_add(1, std::memory_order_relaxed);
  }

  const SearchSpec* spec_;
  std::int64_t now_;
  std::atomic<std::size_t>* listed_;
};

// True when folder sizes matter: a size bound of either kind, or the default largest-first order
// requested as "size".
bool wants_measure(const SearchSpec& spec) { return spec.minSizeMib != 0 || spec.maxSizeMib != 0 || spec.sort == "size"; }

// The platform's own folder is asked for only when `roots.home` is the real home; any other home,
// or a failed lookup, gives `fallback` below `roots.home`.
std::filesystem::path known_or(UserFolder which, const char* fallback, const Roots& roots) {
  if (paths::equal(roots.home, platform::home()))
    if (auto f = user_folder(which, roots.home)) return *f;
  return roots.home / fallback;
}

}  // namespace

// Whole days, rounded down: `now - time` = 200000 s gives 2 days, so `older_than_days` = 3 refuses
// it and `newer_than_days` = 2 keeps it. A time in the future counts as 0 days.
bool age_ok(std::uint64_t older_than_days, std::uint64_t newer_than_days, std::int64_t time, std::int64_t now) {
  std::int64_t diff = now - time;
  std::uint64_t days = diff > 0 ? static_cast<std::uint64_t>(diff / day) : 0;
  if (days < older_than_days) return false;
  return newer_than_days == 0 || days <= newer_than_days;
}

// The extension list is normalised on every call: " .JPG" and "jpg" both become "jpg", and entries
// that are blank or only dots are dropped.
bool name_ok(const SearchSpec& spec, const std::filesystem::path& path, bool is_file) {
  std::string name = os::lower(path.filename().native());
  std::vector<std::string> exts;
  for (const auto& e : spec.extensions) {
    std::string_view t = os::trim_unicode(e);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    if (!t.empty()) exts.push_back(os::lower(t));
  }
  if (!exts.empty()) {
    // Once any extension is asked for, folders and projects never match.
    if (!is_file) return false;
    auto ext = filesystem_scanner::extension_of(path.native());
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return false;
  }
  for (const auto& w : spec.nameContains) {
    std::string_view t = os::trim_unicode(w);
    if (t.empty()) continue;
    // Every non-blank word must appear somewhere in the lower-cased final name; blank words are
    // ignored.
    if (name.find(os::lower(t)) == std::string::npos) return false;
  }
  return true;
}

// Any `location` not named here, "home" included, resolves to the home folder.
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
      // An unset or empty OneDrive variable falls back to the OneDrive folder under home.
      if (const char* v = std::getenv("OneDrive"); v && *v) return std::filesystem::path(v);
      return home / "OneDrive";
    }
    return home;
  }
  // Without a held index, the home folder is searched instead.
  if (location == "analyse") return index_root ? *index_root : home;
  if (location == "projects") {
    // The first entry of `dev_roots` that is an existing folder wins; errors count as "not a
    // folder".
    for (const auto& d : roots.dev_roots) {
      std::error_code ec;
      if (std::filesystem::is_directory(d, ec)) return d;
    }
    return home;
  }
  return home;
}

// Steps: resolve the folder, walk it in parallel, build hits under the index's read lock, measure
// folders without that lock, then sort and cut. Returns nothing only when cancellation is seen
// right after the walk.
std::optional<SearchResult> run(const SearchSpec& spec, const IndexCell& index, const Roots& roots,
                                const Cancel& cancel) {
  std::optional<std::filesystem::path> index_root;
  {
    // Held only long enough to copy the root, so the walk runs with no lock held.
    std::shared_lock lock(index.lock);
    if (index.index) index_root = index.index->root;
  }
  auto folder = resolve_location(spec.location, index_root, roots);
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  std::atomic<std::size_t> listed{0};
  // One visitor per I/O thread the platform suggests for this folder, each copied from the same
  // prototype.
  std::vector<SearchVisitor> workers(platform::io_threads(folder), SearchVisitor(spec, now, listed));
  tree_walk::Options o;
  o.cancel = &cancel;
  o.mask = stat_mask;
  const auto walked = tree_walk::walk_parallel(folder, o, workers);
  if (cancel.is_set()) return std::nullopt;

  std::vector<Raw> raws;
  for (auto& w : workers) raws.insert(raws.end(), std::make_move_iterator(w.found.begin()), std::make_move_iterator(w.found.end()));
  // One slot per candidate, filled by index, so the parallel loop needs no lock; a slot left empty
  // means the hit was dropped.
  std::vector<std::optional<SearchHit>> built(raws.size());
  {
    // The index is read for every entry, under one hold of its read lock; measuring, which may
    // take long, happens after it is released so that a finishing scan is not kept waiting.
    std::shared_lock lock(index.lock);
    const ScanIndex* held = index.index.get();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raws.size()), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        // On cancellation, the remaining slots stay empty and the loop simply runs out.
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
  // A grain of 1 lets each folder be measured as its own task, since one large folder can take far
  // longer than the rest.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raws.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      auto& hit = built[i];
      if (!hit) continue;
      // A cancel seen here drops the hit; the result is still returned, with fewer hits.
      if (cancel.is_set()) {
        hit.reset();
        continue;
      }
      // Files were already checked against the size bounds during the walk.
      if (!S_ISDIR(raws[i].meta.stx_mode)) continue;
      // Measured only when `entry_for` gave no allocated size and size matters for this search.
      if (!hit->entry.allocated && wants_measure(spec)) {
        if (auto m = storage_analyzer::measure_size(raws[i].path, cancel)) hit->entry.allocated = m->bytes;
      }
      // With a size bound, a folder whose size is still unknown after measuring is dropped, as is
      // one outside the bounds.
      if (bounded && (!hit->entry.allocated || !size_ok(spec, *hit->entry.allocated))) hit.reset();
    }
  });

  SearchResult result;
  result.root = os::utf8_lossy(folder.native());
  for (auto& h : built)
    if (h) result.hits.push_back(std::move(*h));
  // An unknown size counts as 0, which puts such hits last in the default order.
  auto size_of = [](const SearchHit& h) { return h.entry.allocated.value_or(0); };
  if (spec.sort == "oldest") {
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.activityUnix < b.activityUnix; });
  } else if (spec.sort == "newest") {
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.activityUnix > b.activityUnix; });
  } else {
    // Any sort other than "oldest" or "newest" is largest first; the stable sort keeps the merge
    // order among equal sizes.
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [&](const SearchHit& a, const SearchHit& b) { return size_of(a) > size_of(b); });
  }
  // Computed before the cut. `walked.stopped` is set when the candidate limit or anything else
  // ended the walk early.
  result.truncated = result.hits.size() > max_hits || walked.stopped;
  if (result.hits.size() > max_hits) result.hits.resize(max_hits);
  return result;
}

}  // namespace file_search

}  // namespace zembrol
