/*
 * Writes a cleanup run's journal through History as it goes and rebuilds the report of any run a
 * process left unfinished. A Run writes a first line with the action, the item paths and the start
 * time, then one line per handled item carrying its index and result, then the finished entry
 * built by entry(). complete_unfinished reads each unfinished cleanup journal back, keeps the
 * results it wrote, asks the disk and the Trash about the one item that may have been in hand,
 * reports the rest as interrupted, and closes the journal with the rebuilt entry.
 */
#include "cleanup/cleanup_journal.hpp"

#include <map>
#include <sys/stat.h>

#include "cleanup/trash_manager.hpp"
#include "core/clock.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::cleanup_journal {

namespace fs = std::filesystem;
using cleanup_engine::Action;
using cleanup_engine::ItemResult;
using cleanup_engine::Outcome;
using cleanup_engine::Report;

namespace {

std::string interrupted_text() {
  return i18n::t("Interrompu : Zembrol s'est arrêté avant de traiter cet élément.",
                 "Interrupted: Zembrol stopped before handling this item.");
}

// A missing key or a non-string value gives nullopt, so a damaged field loses only itself.
std::optional<std::string> text_at(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A result needs a path and one of the three outcome names; otherwise it is dropped and its item
// is treated as never written.
std::optional<ItemResult> read_result(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ItemResult r;
  auto path = text_at(j, "path");
  auto outcome = text_at(j, "outcome");
  if (!path || !outcome) return std::nullopt;
  r.path = *path;
  if (*outcome == "done") r.outcome = Outcome::done;
  else if (*outcome == "failed") r.outcome = Outcome::failed;
  else if (*outcome == "skipped") r.outcome = Outcome::skipped;
  else return std::nullopt;
  r.message = text_at(j, "message");
  // allocated stays 0 unless it is stored as an unsigned number.
  if (auto a = j.find("allocated"); a != j.end() && a->is_number_unsigned()) r.allocated = a->get<std::uint64_t>();
  r.reason = text_at(j, "reason");
  r.trashedTo = text_at(j, "trashedTo");
  return r;
}

// Only done items add their bytes to estimatedBytes; every item joins the list in the order it is
// counted.
void count(Report& report, ItemResult r) {
  switch (r.outcome) {
    case Outcome::done:
      ++report.done;
      report.estimatedBytes += r.allocated;
      break;
    case Outcome::skipped: ++report.skipped; break;
    case Outcome::failed: ++report.failed; break;
  }
  report.items.push_back(std::move(r));
}

// A stored file counts its allocated size; a stored folder is measured in full with no way to
// cancel; an entry that cannot be read counts 0.
std::uint64_t stored_size(const fs::path& stored) {
  struct stat st {};
  if (::lstat(stored.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return platform::allocated_size(st);
  auto m = storage_analyzer::measure_size(stored, Cancel::never());
  return m ? m->bytes : 0;
}

// What became of the item that was being handled when the process stopped, from the disk alone.
ItemResult in_hand(const std::string& path, Action action, std::uint64_t started_unix,
                   const std::optional<std::vector<trash_manager::Entry>>& trash, const Roots& roots) {
  ItemResult r;
  r.path = path;
  struct stat st {};
  // An invalid path counts as not here, the same as one lstat cannot find.
  const bool here = cleanup_policy::valid_path(path) && ::lstat(path.c_str(), &st) == 0;
  if (action == Action::trash) {
    if (!here && trash) {
      for (const auto& e : *trash) {
        struct stat stored {};
        // An entry counts only for this original path, when it was deleted no earlier than one
        // second before the run started, and while it is still stored. With a start at 1000 s, an
        // entry deleted at 998 gives 999 < 1000 and is skipped; one deleted at 999 gives 1000 and
        // is kept.
        if (e.original() != fs::path(path) || e.deletedUnix + 1 < started_unix ||
            ::lstat(e.stored.c_str(), &stored) != 0)
          continue;
        r.outcome = Outcome::done;
        r.allocated = stored_size(e.stored);
        r.reason = classify(path, S_ISDIR(stored.st_mode), roots).reason;
        return r;
      }
    }
  } else if (!here) {
    // A deleted item leaves nothing to measure, so allocated stays 0.
    r.outcome = Outcome::done;
    r.reason = classify(path, false, roots).reason;
    return r;
  } else if (S_ISDIR(st.st_mode)) {
    // A folder is removed entry by entry: some of it may be gone.
    r.outcome = Outcome::failed;
    r.message = i18n::t("Interrompu pendant la suppression : une partie a peut-être déjà disparu.",
                        "Interrupted during deletion: part of it may already be gone.");
    r.reason = classify(path, true, roots).reason;
    return r;
  }
  // Reached when a trashed item is still in place or has no matching Trash entry, or when a file
  // to delete still exists: the default outcome, skipped.
  r.message = interrupted_text();
  return r;
}

}  // namespace

Json entry(const Report& r) {
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(sorted(cleanup_engine::to_json(i)));
  Json j = Json::object();
  j["cancelled"] = r.cancelled;
  j["done"] = r.done;
  j["estimatedBytes"] = r.estimatedBytes;
  j["failed"] = r.failed;
  j["freedBytes"] = or_null(r.freedBytes);
  j["items"] = std::move(items);
  j["kind"] = cleanup_policy::wire_name(r.action);
  j["skipped"] = r.skipped;
  return j;
}

Run::Run(const History& history, Action action, const std::vector<cleanup_engine::Item>& items)
    : history_(&history), empty_(items.empty()) {
  // For an empty run pending_ stays unset, so record writes nothing and finish returns at once.
  if (empty_) return;
  Json paths = Json::array();
  for (const auto& i : items) paths.push_back(i.path);
  Json first = Json::object();
  first["action"] = cleanup_policy::wire_name(action);
  first["items"] = std::move(paths);
  first["kind"] = "cleanup";
  first["startedMs"] = unix_millis();
  auto begun = history.begin(first);
  // Without a started journal, record has nothing to write to.
  if (begun) pending_ = std::move(*begun);
  else start_error_ = begun.error();
}

void Run::record(std::size_t index, const ItemResult& result) {
  if (!pending_) return;
  Json line = Json::object();
  line["at"] = unix_millis();
  line["index"] = index;
  line["result"] = cleanup_engine::to_json(result);
  (void)pending_.add(line);
}

std::optional<std::string> Run::finish(const Report& report, bool automatic) {
  if (empty_) return std::nullopt;
  Json done = entry(report);
  if (automatic) {
    // "auto" sorts before every other key.
    Json marked = Json::object();
    marked["auto"] = true;
    for (auto& [key, value] : done.items()) marked[key] = std::move(value);
    done = std::move(marked);
  }
  auto written = history_->finish(pending_, done);
  if (written) return std::nullopt;
  return i18n::format(i18n::t("Cette opération n'a pas pu être inscrite dans l'historique : {}",
                              "This operation could not be written to the history: {}"),
                      {written.error()});
}

std::size_t complete_unfinished(const History& history, const Roots& roots) {
  auto left = history.unfinished();
  if (left.empty()) return 0;
  std::optional<std::vector<trash_manager::Entry>> trash;
  if (auto listed = trash_manager::list(trash_manager::locations())) trash = std::move(*listed);
  std::size_t completed = 0;
  for (auto& u : left) {
    // Journals of other kinds, or with no readable first line, are left untouched.
    if (u.lines.empty() || !u.lines.front().is_object() || text_at(u.lines.front(), "kind") != "cleanup") continue;
    const Json& first = u.lines.front();
    Report report;
    // Any action text other than "delete" is read as trash.
    report.action = text_at(first, "action") == "delete" ? Action::remove : Action::trash;
    std::vector<std::string> paths;
    if (auto it = first.find("items"); it != first.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    std::uint64_t started = 0;
    if (auto it = first.find("startedMs"); it != first.end() && it->is_number_unsigned()) started = it->get<std::uint64_t>();

    std::map<std::size_t, ItemResult> handled;
    std::uint64_t last_at = started;
    for (std::size_t n = 1; n < u.lines.size(); ++n) {
      const Json& l = u.lines[n];
      // Lines without an unsigned index, without a readable result or past the listed paths are
      // skipped; for a repeated index, emplace keeps the first result.
      if (!l.is_object() || !l.contains("index") || !l["index"].is_number_unsigned()) continue;
      auto result = read_result(l.contains("result") ? l["result"] : Json());
      const auto index = l["index"].get<std::uint64_t>();
      if (!result || index >= paths.size()) continue;
      handled.emplace(index, std::move(*result));
      // last_at, the latest time written, or the start time when none was, is what the journal is
      // closed with.
      if (auto at = l.find("at"); at != l.end() && at->is_number_unsigned()) last_at = std::max(last_at, at->get<std::uint64_t>());
    }
    // Items are handled in order: past the last one written, only the next could have been in hand.
    const std::size_t reached = handled.empty() ? 0 : handled.rbegin()->first + 1;
    for (std::size_t n = 0; n < paths.size(); ++n) {
      if (auto it = handled.find(n); it != handled.end()) {
        count(report, std::move(it->second));
      } else if (n <= reached) {
        // startedMs is in milliseconds; dividing by 1000 matches the Trash's deletedUnix seconds.
        count(report, in_hand(paths[n], report.action, started / 1000, trash, roots));
      } else {
        ItemResult r;
        r.path = paths[n];
        r.message = interrupted_text();
        count(report, std::move(r));
      }
    }
    // Any item without a written result marks the run cancelled, even one the disk shows was done.
    report.cancelled = handled.size() < paths.size();
    // Only journals that close successfully are counted.
    if (history.close(u, entry(report), last_at)) ++completed;
  }
  return completed;
}

}  // namespace zembrol::cleanup_journal
