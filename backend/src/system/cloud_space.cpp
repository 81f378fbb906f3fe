/*
 * Finds the local folders of cloud sync clients, counts the files and bytes under those that are
 * local, and answers requests to free files with one outcome per file. providers() gathers
 * candidates from environment variables, client settings, default home folders, GVfs google-drive
 * entries and rclone mounts, then drops duplicates and missing folders. scan() walks each
 * non-network provider with one Counter per thread; the counters share an atomic file count and a
 * lock around emit, and a single CloudDone goes out at the end. free() checks each file against
 * the providers, its fingerprint and the programs holding it open, and a file passing every check
 * ends as failed. The to_json overloads and history_entry give these results their JSON shape.
 */
#include "system/cloud_space.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/risk_classifier.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::cloud_space {

namespace fs = std::filesystem;

namespace {

// A progress event goes out each time the shared file count reaches a multiple of this: at 500,
// 1000, 1500 and so on.
constexpr std::uint64_t progress_every = 500;
// Paths go to platform::open_files in groups of at most this many, so 1000 items make calls of
// 400, 400 and 200.
constexpr std::size_t open_files_batch = 400;

// A possible provider folder. network marks folders that scan() never walks.
struct Candidate {
  fs::path path;
  std::string name;
  bool network = false;
  // Found in a listing or the mount table, so known to exist: asking the remote end again
  // could hang.
  bool listed = false;
};

// A value that may stand in double quotes, where a backslash escapes the next character.
std::string unquoted(std::string_view v) {
  v = os::trim_unicode(v);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  // "\"a\\\"b\"" gives a"b. A backslash just before the closing quote is kept as a plain
  // character, and unquoted values are only trimmed.
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// Only "~" and "~/…" are expanded; "~user" stays as written.
fs::path with_home(const std::string& v, const fs::path& home) {
  if (v == "~") return home;
  if (v.starts_with("~/")) return home / v.substr(2);
  return v;
}

// Each "key = value" of a settings file whose key satisfies `wanted`, in file order.
template <class Wanted>
std::vector<std::string> settings_values(const fs::path& file, Wanted wanted) {
  // A missing file gives no values. Lines starting with '#' or ';' and lines without '=' are
  // skipped, and empty values are dropped.
  std::vector<std::string> out;
  auto text = os::read_file(file);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = os::trim_unicode(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !wanted(os::trim_unicode(line.substr(0, eq)))) continue;
    std::string value = unquoted(line.substr(eq + 1));
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

std::vector<Candidate> dropbox(const fs::path& home) {
  std::vector<Candidate> out;
  if (auto text = os::read_file(home / ".dropbox/info.json"))
    if (auto info = parse_json(*text, false); info && info->is_object())
      for (const char* account : {"personal", "business"}) {
        auto it = info->find(account);
        if (it == info->end() || !it->is_object()) continue;
        auto path = it->find("path");
        if (path != it->end() && path->is_string() && !path->get<std::string>().empty())
          out.push_back({path->get<std::string>(), "Dropbox"});
      }
  // ~/Dropbox is only a fallback when info.json names no account path; providers() later drops it
  // if it is not a folder.
  if (out.empty()) out.push_back({home / "Dropbox", "Dropbox"});
  return out;
}

std::vector<Candidate> nextcloud(const fs::path& home, const fs::path& config) {
  std::vector<Candidate> out;
  for (auto& v : settings_values(config / "Nextcloud/nextcloud.cfg", [](std::string_view key) {
         // Keys ending in a backslash and "localPath" are account-scoped forms of the same
         // setting, so every account's folder is taken.
         return key == "localPath" || key.ends_with("\\localPath");
       }))
    out.push_back({v, "Nextcloud"});
  if (out.empty()) out.push_back({home / "Nextcloud", "Nextcloud"});
  return out;
}

Candidate onedrive(const fs::path& home, const fs::path& config) {
  auto values = settings_values(config / "onedrive/config", [](std::string_view key) { return key == "sync_dir"; });
  // The client reads the last setting of a key.
  if (!values.empty()) return {with_home(values.back(), home), "OneDrive"};
  return {home / "OneDrive", "OneDrive"};
}

// Google Drive through GNOME's online accounts: the GVfs FUSE folder lists one entry per mount.
// The entries are only listed, never looked into: their answers come from the network.
std::vector<Candidate> gvfs_drives() {
  std::vector<Candidate> out;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A missing or relative runtime folder yields no candidates.
  if (!runtime || runtime[0] != '/') return out;
  const fs::path gvfs = fs::path(runtime) / "gvfs";
  DIR* dir = ::opendir(gvfs.c_str());
  if (!dir) return out;
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir))
    if (std::string_view(d->d_name).starts_with("google-drive:")) names.emplace_back(d->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  // Sorting gives a stable order. Marked both network and listed, these are neither checked for
  // existence nor walked.
  for (const auto& n : names) out.push_back({gvfs / n, "Google Drive", true, true});
  return out;
}

// Counts the files of one thread's part of a walk; the totals are summed when the walk ends.
class Counter final : public tree_walk::Visitor {
 public:
  // References to objects that scan() owns and that outlive the walk, shared by every thread's
  // Counter.
  struct Shared {
    std::atomic<std::uint64_t>& files;
    const std::function<void(const CloudEvent&)>& emit;
    std::mutex& emit_lock;
  };
  explicit Counter(Shared shared) : shared_(shared) {}

  bool wanted(tree_walk::Folder&, std::string_view name, tree_walk::Kind) override {
    // Names starting with '.' are skipped, files and folders alike; an empty name passes.
    return name.empty() || name.front() != '.';
  }

  tree_walk::Step entry(tree_walk::Folder& folder, const tree_walk::Entry& e) override {
    if (e.kind == tree_walk::Kind::folder) return tree_walk::Step::enter;
    // Entries that are neither folders nor files, such as links, are skipped and not counted.
    if (e.kind != tree_walk::Kind::file) return tree_walk::Step::skip;
    bytes += platform::allocated_size(e.meta);
    ++files;
    // The shared count numbers files across all threads and providers, so progress totals only
    // grow. The lock keeps two threads from calling emit at once.
    if (std::uint64_t n = ++shared_.files; n % progress_every == 0) {
      CloudProgress p{n, os::utf8_lossy(folder.path())};
      std::lock_guard lock(shared_.emit_lock);
      shared_.emit(p);
    }
    return tree_walk::Step::enter;
  }

  // Totals of this thread's part only, summed by scan() after walk_parallel returns.
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;

 private:
  Shared shared_;
};

const char* outcome_name(FreeOutcome o) {
  switch (o) {
    case FreeOutcome::freed: return "freed";
    case FreeOutcome::requested: return "requested";
    case FreeOutcome::skipped: return "skipped";
    case FreeOutcome::failed: return "failed";
  }
  // Any value outside the four cases maps to "failed".
  return "failed";
}

}  // namespace

Json to_json(const Provider& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["path"] = p.path;
  return j;
}

Json to_json(const ProviderStats& s) {
  Json j = Json::object();
  j["localBytes"] = s.localBytes;
  j["localFiles"] = s.localFiles;
  j["onlineFiles"] = s.onlineFiles;
  return j;
}

Json to_json(const CloudEvent& e) {
  Json j = Json::object();
  if (const auto* p = std::get_if<CloudProgress>(&e)) {
    j["kind"] = "progress";
    j["files"] = p->files;
    j["current"] = p->current;
    return j;
  }
  const auto& d = std::get<CloudDone>(e);
  Json providers = Json::array(), stats = Json::array();
  for (const auto& p : d.providers) providers.push_back(to_json(p));
  for (const auto& s : d.stats) stats.push_back(to_json(s));
  j["kind"] = "done";
  // Nothing on this system can be made online-only.
  j["supported"] = false;
  j["providers"] = std::move(providers);
  j["stats"] = std::move(stats);
  j["files"] = Json::array();
  j["truncated"] = false;
  return j;
}

Json to_json(const FreedItem& i) {
  Json j = Json::object();
  j["path"] = i.path;
  j["outcome"] = outcome_name(i.outcome);
  j["message"] = or_null(i.message);
  j["allocated"] = i.allocated;
  return j;
}

Json to_json(const FreeReport& r) {
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  Json j = Json::object();
  j["items"] = std::move(items);
  j["freed"] = r.freed;
  j["requested"] = r.requested;
  j["freedBytes"] = r.freedBytes;
  j["cancelled"] = r.cancelled;
  return j;
}

// Accepts either a two-element [path, fingerprint] array or an object with both keys, where extra
// keys are ignored. Returns a message on failure and nothing on success; out is only assigned on
// success.
Reason read_free_item(const Json& v, FreeItem& out) {
  FreeItem item;
  if (v.is_array()) {
    if (v.size() != 2)
      return "invalid length " + std::to_string(v.size()) + ", expected struct FreeItem with 2 elements";
    if (auto r = read_text(v[0], item.path)) return r;
    if (auto r = read_text(v[1], item.fingerprint)) return r;
  } else if (v.is_object()) {
    for (const char* key : {"path", "fingerprint"})
      if (!v.contains(key)) return std::string("missing field `") + key + "`";
    if (auto r = read_text(v["path"], item.path)) return r;
    if (auto r = read_text(v["fingerprint"], item.fingerprint)) return r;
  } else {
    return invalid_type(v, "struct FreeItem");
  }
  out = std::move(item);
  return std::nullopt;
}

std::vector<Provider> providers(const std::vector<os::Mount>& mounts) {
  const fs::path home = platform::home();
  const fs::path config = platform::xdg_home(platform::XdgHome::config);
  std::vector<Candidate> candidates;
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    // An empty variable is treated as unset.
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    fs::path p(v);
    std::string name = p.filename().string();
    // A trailing slash leaves the file name empty: "/home/u/OneDrive/" takes "OneDrive" from its
    // parent path.
    if (name.empty()) name = p.parent_path().filename().string();
    candidates.push_back({p, name.empty() ? "OneDrive" : name});
  }
  if (!home.empty()) {
    for (auto& c : dropbox(home)) candidates.push_back(std::move(c));
    for (auto& c : nextcloud(home, config)) candidates.push_back(std::move(c));
    candidates.push_back(onedrive(home, config));
    // pCloud's folder counts as network, so it is not walked, but it is still checked for
    // existence.
    candidates.push_back({home / "pCloudDrive", "pCloud Drive", true});
    candidates.push_back({home / "MEGA", "MEGA"});
  }
  for (auto& c : gvfs_drives()) candidates.push_back(std::move(c));
  for (const auto& m : mounts)
    if (m.fs_type == "fuse.rclone") candidates.push_back({m.mount_point, "Google Drive", true, true});

  std::vector<Provider> out;
  for (const auto& c : candidates) {
    const std::string path = os::utf8_lossy(c.path.native());
    // The first candidate for a path wins, so an environment variable's name beats a settings file
    // or default. Listed candidates skip the folder check, which could hang on a remote end.
    if (std::any_of(out.begin(), out.end(), [&](const Provider& p) { return paths::equal(p.path, path); })) continue;
    if (!c.listed && !os::is_folder(c.path)) continue;
    out.push_back({c.name, path, c.network});
  }
  return out;
}

std::vector<Provider> providers() { return providers(os::read_mounts()); }

void scan(const Cancel& cancel, const std::function<void(const CloudEvent&)>& emit) {
  CloudDone done;
  done.providers = providers();
  // Stats are index-aligned with providers; network providers keep zero totals.
  done.stats.resize(done.providers.size());
  std::atomic<std::uint64_t> files{0};
  std::mutex emit_lock;
  for (std::size_t i = 0; i < done.providers.size(); ++i) {
    // Cancellation returns without emitting anything, so a listener sees no CloudDone for a
    // cancelled scan.
    if (cancel.is_set()) return;
    const Provider& p = done.providers[i];
    if (p.network) continue;
    tree_walk::Options options;
    options.cancel = &cancel;
    options.follow_root_link = true;
    // At least one thread, and one Counter per thread, since walk_parallel gives each thread its
    // own visitor.
    const unsigned threads = std::max(1u, platform::io_threads(p.path));
    std::vector<Counter> counters;
    counters.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) counters.emplace_back(Counter::Shared{files, emit, emit_lock});
    options.threads = threads;
    auto outcome = tree_walk::walk_parallel(p.path, options, counters);
    if (outcome.cancelled || cancel.is_set()) return;
    for (const auto& c : counters) {
      done.stats[i].localBytes += c.bytes;
      done.stats[i].localFiles += c.files;
    }
  }
  if (cancel.is_set()) return;
  // The lock keeps this final event from interleaving with a late progress call.
  std::lock_guard lock(emit_lock);
  emit(done);
}

FreeReport free(const std::vector<FreeItem>& items, const Cancel& cancel,
                const std::function<void(std::size_t, const FreedItem&)>& on_item) {
  const auto synced = providers();
  std::map<std::string, std::string> open;
  // The open-file lookup runs once for all items before any check. merge keeps the first holder
  // found when a path repeats.
  for (std::size_t from = 0; from < items.size(); from += open_files_batch) {
    std::vector<std::string> batch;
    for (std::size_t k = from; k < std::min(items.size(), from + open_files_batch); ++k) batch.push_back(items[k].path);
    open.merge(platform::open_files(batch));
  }

  FreeReport report;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const FreeItem& item = items[index];
    // Every item starts as skipped; the checks below run in order and the first that applies sets
    // the message.
    FreedItem result{item.path, FreeOutcome::skipped, std::nullopt, 0};
    struct stat st;
    // After cancellation every remaining item is still reported, each as skipped.
    if (cancel.is_set()) {
      report.cancelled = true;
      result.message = i18n::t("Annulé avant traitement.", "Cancelled before processing.");
    } else if (::lstat(item.path.c_str(), &st) != 0) {
      result.message = i18n::t("Fichier introuvable.", "File not found.");
    } else if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) ||
               std::none_of(synced.begin(), synced.end(),
                            [&](const Provider& p) { return paths::starts_with(item.path, p.path); })) {
      result.message = i18n::t("Hors d'un dossier synchronisé.", "Not in a synced folder.");
    } else if (platform::fingerprint(item.path, st) != item.fingerprint) {
      result.message = i18n::t("Modifié depuis l'analyse : actualisez la liste.", "Changed since the scan: refresh the list.");
    } else if (auto holder = open.find(item.path); holder != open.end()) {
      result.message = i18n::format(i18n::t("Ouvert par {} : fermez-le d'abord.", "Open in {}: close it first."),
                                    {holder->second});
    } else {
      // Every file here is plain local data: no Linux sync service keeps a placeholder of it.
      result.outcome = FreeOutcome::failed;
      result.message = i18n::t("Fichier non géré par le service de synchronisation.",
                               "File not managed by the sync service.");
    }
    // Each result reaches on_item before it joins the report, with its index in the request.
    on_item(index, result);
    report.items.push_back(std::move(result));
  }
  return report;
}

Json history_entry(const FreeReport& r, std::optional<std::uint64_t> free_before,
                   std::optional<std::uint64_t> free_after) {
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  Json j = Json::object();
  j["kind"] = "cloud";
  // The history names the freed count "done"; missing free-space readings become null.
  j["done"] = r.freed;
  j["requested"] = r.requested;
  j["freedBytes"] = r.freedBytes;
  j["freeBefore"] = or_null(free_before);
  j["freeAfter"] = or_null(free_after);
  j["cancelled"] = r.cancelled;
  j["items"] = std::move(items);
  return j;
}

}  // namespace zembrol::cloud_space
