// The storage overview: the first measurement the user sees, streamed one result at a time.
#include <algorithm>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "scan/developer_tools.hpp"
#include "scan/docker_analyzer.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"
#include "platform/os/text.hpp"

namespace zembrol::storage_analyzer {

namespace fs = std::filesystem;

namespace {

Json event(const char* kind) {
  Json j = Json::object();
  j["kind"] = kind;
  return j;
}

// Picks the branch by the variant's alternative. The disk, cursor and docker jobs always send
// exactly one event. A folder or rebuildable job sends nothing when its measurement returns
// nothing, so a cancelled measure leaves no event.
void run_job(const Job& job, const Cancel& cancel, const fs::path& home, unsigned threads, const OverviewSink& sink) {
  if (std::holds_alternative<SystemDiskJob>(job)) {
    Json e = event("disk");
    auto disk = disk_status(platform::system_volume());
    // Null when the system volume's usage cannot be queried.
    e["disk"] = disk ? to_json(*disk) : Json(nullptr);
    sink(e);
  } else if (std::holds_alternative<CursorDatabasesJob>(job)) {
    Json e = event("cursor");
    Json list = Json::array();
    for (const auto& db : developer_tools::legacy_cursor_databases(home)) list.push_back(developer_tools::to_json(db));
    e["legacyDbs"] = std::move(list);
    sink(e);
  } else if (std::holds_alternative<DockerImagesJob>(job)) {
    Json e = event("docker");
    Json list = Json::array();
    auto images = docker_analyzer::docker_images();
    if (images)
      for (const auto& i : *images) list.push_back(docker_analyzer::to_json(i));
    // False only when the image query itself gives nothing. A query that succeeds with no images
    // gives true with an empty "images" array.
    e["available"] = static_cast<bool>(images);
    e["images"] = std::move(list);
    sink(e);
  } else if (const auto* spec = std::get_if<FolderSpec>(&job)) {
    // The `threads` come from run_jobs' share of the pool, not from the caller of run_overview.
    if (auto f = folder(*spec, cancel, threads)) {
      Json e = event("folder");
      e["folder"] = to_json(*f);
      sink(e);
    }
  } else if (const auto* found = std::get_if<rebuildable::Found>(&job)) {
    if (auto r = rebuildable::measure(*found, cancel, threads)) {
      Json e = event("rebuildable");
      e["item"] = rebuildable::to_json(*r);
      sink(e);
    }
  }
}

}  // namespace

// Keys are written in the order of the Folder members.
Json to_json(const Folder& f) {
  Json j = Json::object();
  j["key"] = f.key;
  j["name"] = f.name;
  j["path"] = f.path;
  j["bytes"] = f.bytes;
  j["exists"] = f.exists;
  j["partial"] = f.partial;
  j["risk"] = f.risk;
  j["note"] = f.note;
  return j;
}

// The projects row's key "rust" is what run_overview uses to move that row into the deferred,
// heavy phase. The other rows hang off the Linux layout's local and roaming bases.
std::vector<FolderSpec> overview_specs(const fs::path& home, const std::optional<fs::path>& projects) {
  const auto [local, roaming] = platform::layout(home, platform::Os::Linux);
  std::vector<FolderSpec> specs;
  if (projects)
    specs.push_back({"rust", i18n::t("Projets", "Projects"), *projects, "attention",
                     i18n::t("Sources et compilations : ne rien supprimer globalement",
                             "Sources and builds: never delete wholesale")});
  specs.push_back({"cursor", "Cursor", roaming / "Cursor", "protege",
                   i18n::t("Conversations, snapshots et bases actives à protéger",
                           "Conversations, snapshots and active databases to protect")});
  specs.push_back({"docker", "Docker Desktop", local / "Docker", "protege",
                   i18n::t("Ne jamais supprimer le dossier Docker ou ses volumes directement",
                           "Never delete the Docker folder or its volumes directly")});
  specs.push_back({"npm", i18n::t("Cache npm", "npm cache"), local / "npm-cache", "cache",
                   i18n::t("Cache de téléchargements npm, recréable", "npm download cache, recreatable")});
  specs.push_back({"yarn", i18n::t("Cache Yarn", "Yarn cache"), local / "Yarn", "cache",
                   i18n::t("Cache Yarn, recréable", "Yarn cache, recreatable")});
  specs.push_back({"jetbrains", i18n::t("Cache JetBrains", "JetBrains cache"), local / "JetBrains", "attention",
                   i18n::t("Vérifier les versions installées avant nettoyage",
                           "Check installed versions before cleaning")});
  specs.push_back({"cargo", i18n::t("Répertoire Cargo", "Cargo folder"), home / ".cargo", "attention",
                   i18n::t("Peut contenir des outils et des sources de crates", "May contain tools and crate sources")});
  return specs;
}

// The measure comes first: when it is cancelled, nothing is returned and the path is never looked
// at again. Otherwise "exists" comes from a separate stat that follows links. A path that cannot
// be read measures 0 bytes and then shows as not existing.
std::optional<Folder> folder(const FolderSpec& spec, const Cancel& cancel, unsigned threads) {
  auto size = measure_size(spec.path, cancel, threads);
  if (!size) return std::nullopt;
  Folder f;
  f.key = spec.key;
  f.name = spec.name;
  f.path = os::utf8_lossy(spec.path.native());
  f.bytes = size->bytes;
  struct stat st;
  f.exists = ::stat(spec.path.c_str(), &st) == 0;
  f.partial = size->partial;
  f.risk = spec.risk;
  f.note = spec.note;
  return f;
}

void run_jobs(std::vector<Job> jobs, const Cancel& cancel, const fs::path& home, unsigned workers,
              unsigned pool_threads, const OverviewSink& sink) {
  if (jobs.empty() || cancel.is_set()) return;
  // Few threads for the walks, so that the overview never takes every core of the machine.
  const unsigned walk_threads = std::max(1u, (pool_threads + workers - 1) / std::max(workers, 1u));
  std::mutex queue_lock;
  std::deque<Job> queue(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  auto work = [&] {
    // Cancellation is checked only between jobs. A job already running stops through the `cancel`
    // passed to its own measure.
    while (!cancel.is_set()) {
      std::optional<Job> job;
      {
        std::lock_guard lock(queue_lock);
        if (queue.empty()) return;
        // The job is moved out under the lock and run outside it, so workers run concurrently and
        // `sink` can be called from several threads at once.
        job.emplace(std::move(queue.front()));
        queue.pop_front();
      }
      run_job(*job, cancel, home, walk_threads, sink);
    }
  };
  // Each jthread joins when it is destroyed at the end of this function. This means run_jobs
  // returns only once every worker has drained the queue or seen the cancel.
  std::vector<std::jthread> threads;
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // When a thread cannot be created, the workers already started share the whole queue.
      break;
    }
  }
  // Without any worker thread the jobs still run, one after the other, here.
  if (threads.empty()) work();
}

void run_overview(const Cancel& cancel, bool developer, bool defer_heavy, const fs::path& home,
                  const OverviewSink& sink) {
  // Every event of a superseded or cancelled overview is dropped, whichever thread sends it.
  const OverviewSink send = [&cancel, &sink](const Json& e) {
    if (!cancel.is_set()) sink(e);
  };
  std::vector<FolderSpec> specs;
  if (developer) specs = overview_specs(home, projects_root(home));
  // Looked up on disk again here, to feed the rebuildable search of the heavy phase.
  const std::optional<fs::path> projects = developer ? projects_root(home) : std::nullopt;

  std::vector<FolderSpec> deferred;
  // A non-developer gets only this one job.
  std::vector<Job> light{SystemDiskJob{}};
  if (developer) {
    light.emplace_back(CursorDatabasesJob{});
    light.emplace_back(DockerImagesJob{});
  }
  for (auto& s : specs) {
    if (s.key == "rust") deferred.push_back(std::move(s));
    else light.emplace_back(std::move(s));
  }

  Json started = event("started");
  // Counts only the jobs known now. Rebuildable folders found later are announced by the "more"
  // event. For example, a developer with a projects folder gets 3 + 5 light jobs and 1 deferred,
  // so the total is 9.
  started["total"] = static_cast<std::uint64_t>(light.size() + deferred.size());
  send(started);
  // 2 workers sharing 3 threads means each walk gets 2 threads.
  run_jobs(std::move(light), cancel, home, 2, 3, send);
  if (cancel.is_set()) return;

  // This happens for a non-developer, or for a developer without a projects folder: "done" follows
  // the light phase at once.
  if (!projects && deferred.empty()) {
    send(event("done"));
    return;
  }
  if (defer_heavy) {
    send(event("lightDone"));
    // 25 steps of 100 ms make a 2.5-second pause. Cancel is checked at each step, so a cancel ends
    // the pause within 100 ms.
    for (int i = 0; i < 25; ++i) {
      if (cancel.is_set()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (cancel.is_set()) return;
  }

  std::vector<Job> heavy;
  for (auto& s : deferred) heavy.emplace_back(std::move(s));
  if (projects) {
    auto found = rebuildable::find(*projects);
    if (!found.empty()) {
      Json more = event("more");
      more["count"] = static_cast<std::uint64_t>(found.size());
      send(more);
    }
    for (auto& f : found) heavy.emplace_back(std::move(f));
  }
  // With `defer_heavy`, one worker gets 2 walk threads. Otherwise 2 workers share 3 threads, as in
  // the light phase.
  run_jobs(std::move(heavy), cancel, home, defer_heavy ? 1 : 2, defer_heavy ? 2 : 3, send);
  // Goes through `send`, so a cancelled overview never delivers "done".
  send(event("done"));
}

Json overview_message(std::uint64_t scan_id, const Json& e) {
  Json j = Json::object();
  j["scanId"] = scan_id;
  // Each key of the event is copied after "scanId". An event key of the same name would replace
  // it.
  for (const auto& [k, v] : e.items()) j[k] = v;
  return j;
}

}  // namespace zembrol::storage_analyzer
