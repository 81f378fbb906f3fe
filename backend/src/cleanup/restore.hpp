#pragma once
// Putting back, one at a time, what the program's cleanups moved to the Trash. The journal is the
// only source of which items those were; each is matched to a trash entry by its former path and
// the time of the cleanup.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/history_manager.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"
#include "cleanup/trash_manager.hpp"

namespace zembrol::restore {

enum class Status { inTrash, restored, gone, unknown };
const char* wire_name(Status s);

struct Trashed {
  std::string path;
  std::optional<std::string> trashedTo;
  std::uint64_t dateUnix = 0;
  std::uint64_t allocated = 0;
  Status status = Status::unknown;
};
Json to_json(const Trashed& t);

// The trash entries as listed once; none when the trash could not be read.
struct Trash {
  std::optional<std::vector<trash_manager::Entry>> entries;

  static Trash read();
  static Trash read(const std::vector<trash_manager::Location>& where);

  struct Unreadable {};
  using Found = std::variant<std::monostate, const trash_manager::Entry*, Unreadable>;
  // The entry trashed from the item's path closest in time (at most 600 s away; the first listed
  // on a tie), nothing (monostate), or Unreadable.
  Found find(const Trashed& item) const;
};

// The items of the "trash" journal entries, each path once (its newest entry), with its status.
std::vector<Trashed> trashed(const std::vector<Json>& newest_first, const Trash& trash);
std::vector<Trashed> trashed(const std::vector<Json>& newest_first);

// Puts one item back where it was; never replaces anything standing there.
zembrol::Status restore(const Trashed& item, const std::vector<trash_manager::Location>& where);
zembrol::Status restore(const Trashed& item);

// restore_item's work: finds the item in the journal, restores it, journals the restore.
zembrol::Status restore_item(const History& history, const std::string& path,
                             const std::vector<trash_manager::Location>& where);

}  // namespace zembrol::restore
