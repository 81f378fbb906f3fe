/*
 * Previews and carries out the cleanup of a list of selected items. simulate checks every item
 * against the cleanup policy, refuses items that lie inside another accepted item, and takes sizes
 * from the scan index or from a walk. execute checks each item again just before acting on it. It
 * then trashes or deletes the item through its parent folder, reopened without following links,
 * and updates the shared scan index under its lock. Outer finds the paths that lie under others,
 * and MeasureThreads picks walk threads once per volume.
 */
#include "cleanup/cleanup_engine.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"
#include "cleanup/trash_manager.hpp"
#include "core/byte_size.hpp"

namespace zembrol::cleanup_engine {

namespace fs = std::filesystem;

namespace {

// The refusal text for a folder that holds a mount point; it is also passed to remove_tree.
std::string mount_text() {
  return i18n::t("Contient un point de montage : démontez-le avant de supprimer ce dossier.",
                 "Contains a mount point: unmount it before deleting this folder.");
}

// The volume of an item is asked through its folder, which is still there after the item went.
std::optional<std::uint64_t> free_space_near(const std::string& path) {
  // An invalid path gives no figure. "/" has no parent, so it is asked about itself.
  if (!cleanup_policy::valid_path(path)) return std::nullopt;
  fs::path p = platform::node_text(path);
  fs::path folder = p.has_parent_path() && p != "/" ? p.parent_path() : p;
  if (auto s = platform::disk_space(folder)) return s->available;
  return std::nullopt;
}

// The parent folder's descriptor and the item's name in it, plus the item's stat read through
// them, for the removal that follows.
struct Opened {
  os::Parent parent;
  struct stat st {};
};

// The parent folder, opened without following links, and the item seen through it, which must be
// the very item that was checked: same identity, same fingerprint.
std::variant<Opened, Removal> reopen(const cleanup_policy::Checked& checked, const std::string& fingerprint) {
  int err = 0;
  Opened o;
  o.parent = os::open_parent_nofollow(checked.path, err);
  // A missing parent means the item is gone, and ELOOP or ENOTDIR means the path goes through a
  // link. Both are refusals (first field true); any other error is a failure carrying the system
  // text.
  if (!o.parent.fd) {
    if (err == ENOENT) return Removal{true, cleanup_policy::gone_text()};
    if (err == ELOOP || err == ENOTDIR)
      return Removal{true, i18n::t("Le chemin passe par un lien symbolique : ouvrez sa destination réelle.",
                                   "The path goes through a symbolic link: open its real destination.")};
    return Removal{false, os::error_text(err)};
  }
  // The stat does not follow a link, so a link put in the item's place is seen as itself and fails
  // the comparison below.
  if (::fstatat(o.parent.fd.get(), o.parent.name.c_str(), &o.st, AT_SYMLINK_NOFOLLOW) != 0)
    return Removal{true, cleanup_policy::gone_text()};
  // The device and inode, whether it is a folder, and the fingerprint recomputed from the fresh
  // stat must all match what check saw. If any differs, the item has changed since and is refused.
  if (o.st.st_dev != checked.st.st_dev || o.st.st_ino != checked.st.st_ino ||
      S_ISDIR(o.st.st_mode) != checked.is_dir || platform::fingerprint(checked.path, o.st) != fingerprint)
    return Removal{true, cleanup_policy::changed_text()};
  return o;
}

}  // namespace

// Both fields are required; out is changed only when the whole record reads.
Reason read_item(const Json& v, Item& out) {
  Item i;
  bool has_path = false, has_fp = false;
  const Field fields[] = {
      Field{"path", [&](const Json& j) { has_path = true; return read_text(j, i.path); }},
      Field{"fingerprint", [&](const Json& j) { has_fp = true; return read_text(j, i.fingerprint); }},
  };
  if (auto r = read_record(v, "struct Item", fields)) return r;
  if (!has_path) return std::string("missing field `path`");
  if (!has_fp) return std::string("missing field `fingerprint`");
  out = std::move(i);
  return std::nullopt;
}

Reason read_items(const Json& v, std::vector<Item>& out) { return read_list(v, out, read_item); }

// The fallback covers values outside the enumeration.
const char* wire_name(Outcome o) {
  switch (o) {
    case Outcome::done: return "done";
    case Outcome::skipped: return "skipped";
    case Outcome::failed: return "failed";
  }
  return "failed";
}

// Missing optional values are written as JSON null, so every key is present.
Json to_json(const SimulatedItem& s) {
  Json j = Json::object();
  j["path"] = s.path;
  j["allowed"] = s.allowed;
  j["refusal"] = or_null(s.refusal);
  j["risk"] = s.risk ? to_json(*s.risk) : Json(nullptr);
  j["isDir"] = s.isDir;
  j["allocated"] = or_null(s.allocated);
  j["files"] = or_null(s.files);
  j["warnings"] = s.warnings;
  return j;
}

Json to_json(const Simulation& s) {
  Json j = Json::object();
  j["action"] = cleanup_policy::wire_name(s.action);
  Json items = Json::array();
  for (const auto& i : s.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  j["allowed"] = s.allowed;
  j["refused"] = s.refused;
  j["allowedBytes"] = s.allowedBytes;
  j["allowedFiles"] = s.allowedFiles;
  return j;
}

// Unlike the other fields, reason and trashedTo are left out when absent instead of being written
// as null.
Json to_json(const ItemResult& r) {
  Json j = Json::object();
  j["path"] = r.path;
  j["outcome"] = wire_name(r.outcome);
  j["message"] = or_null(r.message);
  j["allocated"] = r.allocated;
  if (r.reason) j["reason"] = *r.reason;
  if (r.trashedTo) j["trashedTo"] = *r.trashedTo;
  return j;
}

Json to_json(const Report& r) {
  Json j = Json::object();
  j["action"] = cleanup_policy::wire_name(r.action);
  j["done"] = r.done;
  j["skipped"] = r.skipped;
  j["failed"] = r.failed;
  j["cancelled"] = r.cancelled;
  j["estimatedBytes"] = r.estimatedBytes;
  j["freedBytes"] = or_null(r.freedBytes);
  j["freeBefore"] = or_null(r.freeBefore);
  j["freeAfter"] = or_null(r.freeAfter);
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  return j;
}

namespace {

// The keys of every leading part of a path, whole components only, the path's own last: "" (which
// every path starts with), then "/", "/a", "/a/b" for "/a//b/.". Empty and "." names are skipped
// as paths::starts_with skips them, except a leading "." of a relative path.
std::vector<std::string> leading_keys(std::string_view path) {
  // Traces: "a/b" gives "", "a", "a/b"; "./x" keeps its leading "." and gives "", ".", "./x". No
  // separator is added after "/", so "/" followed by "a" becomes "/a".
  std::vector<std::string> keys{std::string()};
  std::string key;
  std::size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    key = "/";
    keys.push_back(key);
    pos = 1;
  }
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    const bool at_start = pos == 0;
    pos = end + 1;
    if (name.empty() || (name == "." && !at_start)) continue;
    if (!key.empty() && key != "/") key += '/';
    key += name;
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

// Filed under the key of the whole path, so "/a/b/" and "/a/b" share a key; added_ numbers the
// entries in the order they came.
void Outer::add(const std::string& path) {
  by_key_[leading_keys(path).back()].emplace_back(added_++, path);
}

// Looks up every leading key of path, so any added path equal to one of them matches: an ancestor,
// or the same path spelled differently. Among the matches, the earliest added wins. An entry with
// exactly the same text is skipped, so a path repeated verbatim never matches its twin.
std::optional<std::string> Outer::of(const std::string& path) const {
  const std::pair<std::size_t, std::string>* first = nullptr;
  for (const auto& key : leading_keys(path)) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) continue;
    for (const auto& added : it->second)
      if (added.second != path && (!first || added.first < first->first)) first = &added;
  }
  if (!first) return std::nullopt;
  return first->second;
}

namespace {

// Walk threads to measure a folder the index does not cover. A folder without subfolders (a link
// count of 2, where the file system keeps one) is a single read, for the calling thread alone;
// otherwise what the volume suits, asked once per volume and run.
class MeasureThreads {
 public:
  // A file, or a folder whose link count shows it has no subfolders, gets one thread. Otherwise
  // io_threads is asked once per device: try_emplace inserts a placeholder 1, and the real figure
  // replaces it only the first time a device is seen.
  unsigned operator()(const cleanup_policy::Checked& c) {
    if (!c.is_dir || c.st.st_nlink == 2) return 1;
    auto [it, fresh] = by_volume_.try_emplace(c.st.st_dev, 1);
    if (fresh) it->second = platform::io_threads(c.path);
    return it->second;
  }

 private:
  std::map<dev_t, unsigned> by_volume_;
};

}  // namespace

// A file with several links gets a count of one but no size here; simulate adds its size at the
// last of its links. A folder takes its stats from the index when the index covers it and has
// them. Otherwise a walk that cannot be cancelled fills only the allocated size, and a failed walk
// gives no stats.
std::optional<DirStats> measure(const cleanup_policy::Checked& c, const ScanIndex* index, unsigned threads) {
  if (!c.is_dir) {
    DirStats s;
    if (c.st.st_nlink <= 1) {
      s.allocated = platform::allocated_size(c.st);
      s.logical = static_cast<std::uint64_t>(c.st.st_size);
    }
    s.files = 1;
    return s;
  }
  if (index && index->covers(c.path))
    if (auto s = index->dir_stats(c.path)) return *s;
  auto m = storage_analyzer::measure_size(c.path, Cancel::never(), threads);
  if (!m) return std::nullopt;
  DirStats s;
  s.allocated = m->bytes;
  return s;
}

// The item is reopened and verified right before the move, and a folder with a mount point inside
// is refused. The move goes through the parent's descriptor and name, not through the path.
std::optional<Removal> move_to_trash(const cleanup_policy::Checked& c, const std::string& fingerprint) {
  auto opened = reopen(c, fingerprint);
  if (auto* r = std::get_if<Removal>(&opened)) return *r;
  auto& o = std::get<Opened>(opened);
  if (c.is_dir) {
    if (auto inner = os::mount_inside(c.path); !inner.empty()) return Removal{false, mount_text()};
  }
  auto moved = trash_manager::put(o.parent.fd.get(), o.parent.name, c.path, o.st);
  if (moved) return std::nullopt;
  const std::string& text = moved.error();
  // A permission error is recognised only by words in the error text and turned into advice to
  // move the item from the file manager.
  if (text.find("permission") != std::string::npos || text.find("Permission") != std::string::npos ||
      text.find("denied") != std::string::npos)
    return Removal{false, i18n::format(i18n::t("Droits insuffisants : placez cet élément dans la Corbeille depuis {} "
                                               "(droits administrateur).",
                                               "Insufficient permissions: move this item to the Trash from {} "
                                               "(administrator rights)."),
                                       {platform::file_manager()})};
  return Removal{false, text};
}

// A file is unlinked with flags 0, which does not remove a folder. A folder is removed as a tree
// below the parent descriptor. On failure, the tally of what already went is returned so the
// partial removal can be reported.
std::optional<Removal> delete_permanently(const cleanup_policy::Checked& c, const std::string& fingerprint) {
  auto opened = reopen(c, fingerprint);
  if (auto* r = std::get_if<Removal>(&opened)) return *r;
  auto& o = std::get<Opened>(opened);
  if (!c.is_dir) {
    if (::unlinkat(o.parent.fd.get(), o.parent.name.c_str(), 0) != 0) return Removal{false, os::error_text(errno)};
    return std::nullopt;
  }
  if (auto inner = os::mount_inside(c.path); !inner.empty()) return Removal{false, mount_text()};
  os::RemovedTally went;
  auto removed = os::remove_tree(o.parent.fd.get(), o.parent.name, o.st, mount_text(), &went);
  if (!removed) return Removal{false, removed.error(), went};
  return std::nullopt;
}

// Every item is checked first, so passed holds every accepted path. The second loop then refuses
// an item that any accepted item contains, whether that item comes before or after it in the list.
Simulation simulate(const std::vector<Item>& items, Action action, const Roots& roots, const ScanIndex* index) {
  Simulation sim;
  sim.action = action;
  std::vector<std::string> all;
  for (const auto& i : items) all.push_back(i.path);
  const auto open = cleanup_policy::open_files(all);
  const bool permanent = action == Action::remove;

  std::vector<Result<cleanup_policy::Checked>> checks;
  Outer passed;
  MeasureThreads threads;
  for (const auto& i : items) {
    auto app = open.find(i.path);
    checks.push_back(cleanup_policy::check(i.path, i.fingerprint, permanent, roots,
                                           app == open.end() ? std::nullopt : std::optional(app->second)));
    if (checks.back()) passed.add(i.path);
  }
  // A file with several links frees its data once the selection has taken all of them: its size
  // is counted at the last of its links in the list.
  std::map<std::pair<dev_t, ino_t>, nlink_t> links_seen;
  for (std::size_t n = 0; n < items.size(); ++n) {
    SimulatedItem s;
    s.path = items[n].path;
    const auto& c = checks[n];
    if (c) {
      if (auto outer = passed.of(items[n].path)) {
        s.refusal = i18n::format(i18n::t("Déjà inclus dans {}.", "Already included in {}."), {os::shown_path(*outer)});
      } else {
        s.allowed = true;
        s.risk = c->risk;
        s.isDir = c->is_dir;
        s.warnings = c->warnings;
        if (auto m = measure(*c, index, threads(*c))) {
          s.allocated = m->allocated;
          if (m->files > 0) s.files = m->files;
        }
        // Example: a file with two links, selected under both paths. The first occurrence counts 1
        // of 2; the second reaches 2 and only then takes the file's full allocated size.
        if (!c->is_dir && c->st.st_nlink > 1 &&
            ++links_seen[{c->st.st_dev, c->st.st_ino}] >= c->st.st_nlink)
          s.allocated = platform::allocated_size(c->st);
        ++sim.allowed;
        sim.allowedBytes += s.allocated.value_or(0);
        sim.allowedFiles += s.files.value_or(0);
      }
    } else {
      s.refusal = c.error();
    }
    // refused counts both policy refusals and items already included in another.
    if (!s.allowed) ++sim.refused;
    sim.items.push_back(std::move(s));
  }
  return sim;
}

Report execute(const std::vector<Item>& items, Action action, const Cancel& cancel, IndexCell& index,
               const Roots& roots, const ItemCallback& callback) {
  Report report;
  report.action = action;
  // Free space is read near the first item only, once before the run and once after.
  if (!items.empty()) report.freeBefore = free_space_near(items.front().path);
  // The programs' open files are read once for the run, not once per item.
  std::vector<std::string> all;
  for (const auto& i : items) all.push_back(i.path);
  const auto open = items.empty() ? std::map<std::string, std::string>() : cleanup_policy::open_files(all);
  Outer done_paths;
  MeasureThreads threads;
  for (std::size_t n = 0; n < items.size(); ++n) {
    const Item& item = items[n];
    ItemResult r;
    r.path = item.path;
    // The lambda's early returns end the handling of one item; the tally after it runs for every
    // item either way.
    [&] {
      // Cancelling does not end the loop: each remaining item is reported as cancelled before
      // processing.
      if (cancel.is_set()) {
        r.message = i18n::t("Annulé avant traitement.", "Cancelled before processing.");
        report.cancelled = true;
        return;
      }
      // Only items already removed count here, so an item under a folder deleted earlier in the
      // list is reported as included in it.
      if (auto outer = done_paths.of(item.path)) {
        r.message = i18n::format(i18n::t("Déjà inclus dans {}.", "Already included in {}."), {os::shown_path(*outer)});
        return;
      }
      auto app = open.find(item.path);
      auto checked = cleanup_policy::check(item.path, item.fingerprint, action == Action::remove, roots,
                                           app == open.end() ? std::nullopt : std::optional(app->second));
      if (!checked) {
        r.message = checked.error();
        return;
      }
      // The item is measured before the removal, because nothing is left to measure afterwards.
      // The shared lock only reads the index.
      DirStats stats;
      {
        std::shared_lock lock(index.lock);
        if (auto m = measure(*checked, index.index.get(), threads(*checked))) stats = *m;
      }
      auto failure = action == Action::remove ? delete_permanently(*checked, item.fingerprint)
                                              : move_to_trash(*checked, item.fingerprint);
      if (failure) {
        r.message = failure->text;
        // A refusal keeps its outcome; only a real failure is marked failed, and it gets the risk
        // reason.
        if (!failure->refused) {
          r.outcome = Outcome::failed;
          r.reason = checked->risk.reason;
        }
        const auto& went = failure->removed;
        if (went.files + went.dirs > 0) {
          // Part of a folder went before the failure: say so, and keep the index in step with it.
          r.allocated = went.allocated;
          r.message = i18n::format(i18n::t("Supprimé en partie : {} éléments ({}) ont été supprimés, le reste est "
                                           "encore là : {}",
                                           "Partly deleted: {} items ({}) were removed, the rest is still there: {}"),
                                   {std::to_string(went.files + went.dirs), human(went.allocated), failure->text});
          // The exclusive lock guards the index while it drops the removed part; a missing index
          // is skipped.
          std::unique_lock lock(index.lock);
          if (index.index) index.index->forget_part(checked->path, Removed{went.allocated, went.logical, went.files, went.dirs});
        }
        return;
      }
      {
        // The index counted every link of a file: what it forgets is the entry's own size.
        Removed gone{stats.allocated, stats.logical, stats.files, stats.dirs};
        if (!checked->is_dir) gone = {platform::allocated_size(checked->st), static_cast<std::uint64_t>(checked->st.st_size), 1, 0};
        std::unique_lock lock(index.lock);
        if (index.index) index.index->forget(checked->path, gone);
      }
      r.outcome = Outcome::done;
      r.allocated = stats.allocated;
      r.reason = checked->risk.reason;
    }();
    // A failed item that was partly removed also adds its removed size to the estimate; only done
    // items enter done_paths.
    switch (r.outcome) {
      case Outcome::done:
        ++report.done;
        report.estimatedBytes += r.allocated;
        done_paths.add(item.path);
        break;
      case Outcome::skipped: ++report.skipped; break;
      case Outcome::failed:
        ++report.failed;
        report.estimatedBytes += r.allocated;
        break;
    }
    // The callback sees each result, in list order, before it is stored in the report.
    if (callback) callback(n, r);
    report.items.push_back(std::move(r));
  }
  if (!items.empty()) report.freeAfter = free_space_near(items.front().path);
  // Only permanent deletion reports freed bytes, and only when something went and both readings
  // exist. If free space shrank in the meantime, the figure is 0.
  if (action == Action::remove && removed_anything(report) && report.freeBefore && report.freeAfter)
    report.freedBytes = *report.freeAfter > *report.freeBefore ? *report.freeAfter - *report.freeBefore : 0;
  return report;
}

// A failed item counts when its allocated size is above zero; execute sets that size for a failure
// only from the tally of a partial removal.
bool removed_anything(const Report& report) {
  if (report.done > 0) return true;
  for (const auto& i : report.items)
    if (i.outcome == Outcome::failed && i.allocated > 0) return true;
  return false;
}

}  // namespace zembrol::cleanup_engine
