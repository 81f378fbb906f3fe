/*
 * Rebuilds the list of trashed items from the history and puts items back from the system trash.
 * Trash::read takes one listing of the trash. find matches an item to a trash entry by original
 * path and a deletion time within 600 seconds of the history's date. trashed goes through the
 * history newest first, keeps the newest record of each path, then sets each item's status against
 * the listing. restore checks the path and the trash, recreates the parent folder and calls
 * put_back. restore_item ties these together and appends a "restore" record to the history.
 */
#include "cleanup/restore.hpp"

#include <cstdlib>
#include <set>
#include <sys/stat.h>

#include "cleanup/cleanup_policy.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "scan/risk_classifier.hpp"

namespace zembrol::restore {

namespace fs = std::filesystem;

namespace {

// In seconds, compared with the gap between two Unix times.
constexpr std::uint64_t match_window = 600;

bool exists_here(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The absolute difference, computed without unsigned underflow.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

const char* wire_name(Status s) {
  switch (s) {
    case Status::inTrash: return "inTrash";
    case Status::restored: return "restored";
    case Status::gone: return "gone";
    case Status::unknown: return "unknown";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

Json to_json(const Trashed& t) {
  Json j = Json::object();
  j["path"] = t.path;
  j["trashedTo"] = or_null(t.trashedTo);
  j["dateUnix"] = t.dateUnix;
  j["allocated"] = t.allocated;
  j["status"] = wire_name(t.status);
  return j;
}

Trash Trash::read(const std::vector<trash_manager::Location>& where) {
  Trash t;
  // When listing fails, entries stays empty, and find then reports Unreadable.
  if (auto l = trash_manager::list(where)) t.entries = std::move(*l);
  return t;
}

Trash Trash::read() { return read(trash_manager::locations()); }

Trash::Found Trash::find(const Trashed& item) const {
  if (!entries) return Unreadable{};
  const trash_manager::Entry* best = nullptr;
  std::uint64_t best_gap = 0;
  for (const auto& e : *entries) {
    if (!paths::equal(e.original(), fs::path(item.path))) continue;
    // With a history date of 1400, an entry deleted at 1000 (gap 400) matches and one deleted at
    // 700 (gap 700) does not. The smallest gap wins, and a tie keeps the earlier entry.
    const std::uint64_t gap = distance(e.deletedUnix, item.dateUnix);
    if (gap > match_window) continue;
    if (!best || gap < best_gap) {
      best = &e;
      best_gap = gap;
    }
  }
  // The trash was readable but holds no match.
  if (!best) return std::monostate{};
  // Points into entries, so it is valid only while this Trash lives.
  return best;
}

std::vector<Trashed> trashed(const std::vector<Json>& newest_first, const Trash& trash) {
  std::vector<Trashed> out;
  std::set<std::string> seen;
  // Because the history is newest first and seen keeps the first record of each path, each path
  // gets its latest trashing.
  for (const auto& entry : newest_first) {
    if (!entry.is_object()) continue;
    auto kind = entry.find("kind");
    if (kind == entry.end() || !kind->is_string() || kind->get<std::string>() != "trash") continue;
    std::uint64_t date = 0;
    // The date stays 0 when it is missing or not an unsigned number.
    if (auto d = entry.find("dateUnix"); d != entry.end() && d->is_number_unsigned()) date = d->get<std::uint64_t>();
    auto items = entry.find("items");
    if (items == entry.end() || !items->is_array()) continue;
    for (const auto& it : *items) {
      if (!it.is_object()) continue;
      auto outcome = it.find("outcome");
      auto path = it.find("path");
      // Only items whose outcome is "done" were actually trashed.
      if (outcome == it.end() || !outcome->is_string() || outcome->get<std::string>() != "done") continue;
      if (path == it.end() || !path->is_string()) continue;
      std::string p = path->get<std::string>();
      if (!seen.insert(p).second) continue;
      Trashed t;
      t.path = p;
      if (auto to = it.find("trashedTo"); to != it.end() && to->is_string()) t.trashedTo = to->get<std::string>();
      t.dateUnix = date;
      if (auto a = it.find("allocated"); a != it.end() && a->is_number_unsigned()) t.allocated = a->get<std::uint64_t>();
      out.push_back(std::move(t));
    }
  }
  // Being in the trash takes precedence. An item found at its original path counts as restored. It
  // is unknown only when the trash could not be read, and gone otherwise.
  for (auto& t : out) {
    auto found = trash.find(t);
    if (std::holds_alternative<const trash_manager::Entry*>(found)) t.status = Status::inTrash;
    else if (cleanup_policy::valid_path(t.path) && exists_here(t.path)) t.status = Status::restored;
    else if (std::holds_alternative<Trash::Unreadable>(found)) t.status = Status::unknown;
    else t.status = Status::gone;
  }
  return out;
}

std::vector<Trashed> trashed(const std::vector<Json>& newest_first) { return trashed(newest_first, Trash::read()); }

zembrol::Status restore(const Trashed& item, const std::vector<trash_manager::Location>& where) {
  // A path holding NUL would name a shorter path to the system: never act on it.
  if (!cleanup_policy::valid_path(item.path)) return fail(i18n::t("Chemin invalide.", "Invalid path."));
  // Refuses to overwrite whatever now stands at the original path.
  if (exists_here(item.path))
    return fail(i18n::t("Un élément porte déjà ce nom à l'emplacement d'origine : renommez-le ou déplacez-le d'abord.",
                        "An item with this name already exists at the original location: rename or move it first."));
  // The trash is read again here, not taken from an earlier listing.
  Trash trash = Trash::read(where);
  auto found = trash.find(item);
  if (std::holds_alternative<Trash::Unreadable>(found))
    return fail(i18n::t("La Corbeille du système est illisible.", "The system Trash cannot be read."));
  if (std::holds_alternative<std::monostate>(found))
    return fail(i18n::t("Cet élément n'est plus dans la Corbeille (elle a sans doute été vidée).",
                        "This item is no longer in the Trash (it was probably emptied)."));
  const fs::path path(item.path);
  // The root's parent is itself, so it is not created.
  if (path.has_parent_path() && path.parent_path() != path) {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return fail(i18n::format(i18n::t("Dossier d'origine impossible à recréer : {}", "Cannot recreate the original folder: {}"),
                               {os::error_text(ec.value())}));
  }
  // Both other alternatives returned above, so the variant holds the entry pointer here.
  return trash_manager::put_back(*std::get<const trash_manager::Entry*>(found), path);
}

zembrol::Status restore(const Trashed& item) { return restore(item, trash_manager::locations()); }

zembrol::Status restore_item(const History& history, const std::string& path,
                             const std::vector<trash_manager::Location>& where) {
  // Uses the same trash locations that the restore will use.
  auto items = trashed(history.list(), Trash::read(where));
  const Trashed* chosen = nullptr;
  // Exact string match; the first hit is the path's newest record.
  for (const auto& t : items)
    if (t.path == path) {
      chosen = &t;
      break;
    }
  if (!chosen) return fail(i18n::t("Élément inconnu de l'historique.", "This item is not in the history."));
  // On failure, restore's status is returned and nothing is written to the history.
  if (auto s = restore(*chosen, where); !s) return s;
  Json item = Json::object();
  item["allocated"] = chosen->allocated;
  item["outcome"] = "done";
  item["path"] = chosen->path;
  Json entry = Json::object();
  // Records one item done, with its allocated size as the estimate.
  entry["done"] = 1;
  entry["estimatedBytes"] = chosen->allocated;
  entry["items"] = Json::array({item});
  entry["kind"] = "restore";
  (void)history.append(entry);
  return ok();
}

}  // namespace zembrol::restore
