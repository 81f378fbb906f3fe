/*
 * Runs the global scan. visit_order fixes the category ids. run then collects each category's
 * items, drops those touching an exclusion or already kept, and measures the rest in parallel
 * through measure and candidate_of. It sorts them largest first, caps them, and sends each
 * category's event to the sink on the calling thread, between "started" and "done". The index cell
 * is shared with other users under its shared lock; candidate_of holds that lock only while
 * building one entry. Cancellation is checked per item and per category, and a cancelled scan ends
 * without "done".
 */
#include "cleanup/global_scan.hpp"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sys/stat.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace zembrol::global_cleanup {

namespace fs = std::filesystem;

namespace {

// Inside an exclusion, or holding one: either way the excluded folder would go with the item.
bool touches_exclusion(const fs::path& path, const Roots& roots) {
  // Prefixes are tested both ways: with the exclusion /home/u/proj/keep, the item /home/u/proj is
  // rejected as well as anything inside keep.
  for (const auto& ex : roots.exclusions)
    if (paths::starts_with(path, ex) || paths::starts_with(ex, path)) return true;
  return false;
}

bool larger(const Candidate& a, const Candidate& b) {
  // Known sizes come before unknown ones, larger first. Two unknown sizes compare equal, so
  // stable_sort keeps their collected order.
  if (!b.entry.allocated) return a.entry.allocated.has_value();
  return a.entry.allocated && *a.entry.allocated > *b.entry.allocated;
}

std::optional<Candidate> candidate_of(const Triple& t, std::string_view category, IndexCell& cell, const Roots& roots,
                                      const Cancel& cancel) {
  // Checked per item, so the parallel loop drains quickly once cancelled.
  if (cancel.is_set()) return std::nullopt;
  struct statx meta;
  // Neither follows a final link nor triggers an automount. An item that is gone or cannot be read
  // gives no candidate.
  if (::statx(AT_FDCWD, t.path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
              &meta) != 0)
    return std::nullopt;
  Candidate c;
  {
    // Held for one record only, never across a walk, so a tree scan or a cleanup waits little.
    std::shared_lock lock(cell.lock);
    c.entry = storage_analyzer::entry_for(t.path, meta, cell.index.get(), roots);
  }
  if (!c.entry.allocated)
    if (auto size = storage_analyzer::measure_size(t.path, cancel)) c.entry.allocated = size->bytes;
  c.category = std::string(category);
  c.note = t.note;
  c.recommended = t.recommended;
  return c;
}

}  // namespace

Json to_json(const Candidate& c) {
  Json j = Json::object();
  storage_analyzer::put_entry(j, c.entry);
  j["category"] = c.category;
  // A missing note is written as null.
  j["note"] = or_null(c.note);
  j["recommended"] = c.recommended;
  return j;
}

Json to_json(const GlobalEvent& e) {
  Json j = Json::object();
  switch (e.kind) {
    case GlobalEvent::Kind::started:
      j["kind"] = "started";
      j["categories"] = e.categories;
      break;
    case GlobalEvent::Kind::category: {
      j["kind"] = "category";
      j["id"] = e.id;
      Json list = Json::array();
      for (const auto& c : e.candidates) list.push_back(to_json(c));
      j["candidates"] = std::move(list);
      j["totalBytes"] = e.totalBytes;
      j["truncated"] = e.truncated;
      break;
    }
    case GlobalEvent::Kind::done: j["kind"] = "done"; break;
  }
  return j;
}

std::vector<std::string> visit_order(const GlobalConfig& config) {
  std::vector<std::string> ids;
  // The table is iterated rather than the configuration, so ids come out in table order and once
  // each, and ids unknown to the table are dropped.
  for (const auto& row : category_table())
    if (std::find(config.categories.begin(), config.categories.end(), row.id) != config.categories.end())
      ids.emplace_back(row.id);
  // "custom" is added only for rules; naming it in categories has no effect, since it is not a
  // table row.
  if (!config.customRules.empty()) ids.emplace_back("custom");
  return ids;
}

std::optional<std::vector<Candidate>> measure(const std::vector<Triple>& triples, std::string_view category,
                                              IndexCell& index, const Roots& roots, const Cancel& cancel) {
  // One slot per triple, so results keep the collected order whatever order the threads finish in.
  std::vector<std::optional<Candidate>> produced(triples.size());
  tbb::parallel_for(std::size_t{0}, triples.size(), [&](std::size_t i) {
    produced[i] = candidate_of(triples[i], category, index, roots, cancel);
  });
  // Checked after the loop, so a scan cancelled midway discards its partial results.
  if (cancel.is_set()) return std::nullopt;
  std::vector<Candidate> out;
  out.reserve(triples.size());
  for (auto& c : produced)
    if (c) out.push_back(std::move(*c));
  return out;
}

void run(const GlobalConfig& config, IndexCell& index, const Roots& roots, const Cancel& cancel, unsigned threads,
         const EventSink& sink) {
  GlobalEvent started;
  started.kind = GlobalEvent::Kind::started;
  started.categories = visit_order(config);
  // The ids are copied before started is moved into the sink.
  const auto ids = started.categories;
  sink(std::move(started));

  const Ctx ctx = make_ctx(config, roots, cancel);
  std::optional<tbb::task_arena> arena;
  try {
    // A request for 0 threads gets 1. If the arena cannot be built, measure runs without it on the
    // calling thread's default TBB context.
    arena.emplace(static_cast<int>(std::max(threads, 1u)));
    arena->initialize();
  } catch (...) {
    arena.reset();
  }

  // Shared by every category of this scan, so an item stays with the first one that found it.
  std::set<std::string> kept;
  for (const auto& id : ids) {
    // Returning here sends neither the rest of the categories nor "done".
    if (cancel.is_set()) return;
    std::vector<Triple> triples;
    for (auto& t : collect(id, ctx)) {
      if (touches_exclusion(t.path, roots)) continue;
      // Categories are visited in table order, so the first one to find an item keeps it. An old
      // .dmg at the top of Downloads is listed under installers and dropped from old_downloads.
      if (!kept.insert(platform::node_text(t.path.native())).second) continue;
      triples.push_back(std::move(t));
    }
    auto measured = arena ? arena->execute([&] { return measure(triples, id, index, roots, cancel); })
                          : measure(triples, id, index, roots, cancel);
    if (!measured) return;

    GlobalEvent event;
    event.kind = GlobalEvent::Kind::category;
    event.id = id;
    event.candidates = std::move(*measured);
    std::stable_sort(event.candidates.begin(), event.candidates.end(), larger);
    // The cap is applied after sorting, so the 1000 largest candidates are kept.
    if (event.candidates.size() > max_candidates) {
      event.candidates.resize(max_candidates);
      event.truncated = true;
    }
    // The total covers only the listed candidates; an unknown size counts as 0.
    for (const auto& c : event.candidates) event.totalBytes += c.entry.allocated.value_or(0);
    sink(std::move(event));
  }
  GlobalEvent done;
  done.kind = GlobalEvent::Kind::done;
  sink(std::move(done));
}

}  // namespace zembrol::global_cleanup
