#pragma once
// The desktop Trash as the freedesktop.org Trash specification lays it out: the home trash
// $XDG_DATA_HOME/Trash, and on every other file system $topdir/.Trash/$uid (when the shared
// .Trash folder is a real, sticky folder) or $topdir/.Trash-$uid. Each trashed item is
// files/NAME with its record info/NAME.trashinfo; the record is created first, exclusively, so
// two programs trashing at once never share a name.
//
// Items only ever move by rename inside one file system; nothing is copied and deleted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::trash_manager {

// One trash folder.
struct Location {
  std::filesystem::path dir;   // holds files/ and info/
  std::filesystem::path base;  // what a relative Path= of its records is relative to
};

// The home trash (whether or not it exists yet), then the trash folders that exist on the
// mounted file systems, each folder once.
std::vector<Location> locations();
Location home_location();

// One trashed item.
struct Entry {
  std::filesystem::path stored;  // files/NAME: the identifier
  std::string name;              // the item's own name
  std::filesystem::path folder;  // where it was trashed from
  std::uint64_t deletedUnix = 0;
  std::filesystem::path trash_dir;
  std::string key;  // NAME

  std::filesystem::path original() const { return folder / name; }
};

// The entries of the locations: by location, then by name. A trash folder whose records cannot
// be listed fails with "{folder}: {system text}"; one that does not exist is empty.
Result<std::vector<Entry>> list(const std::vector<Location>& where);

// Moves the entry `name` of the folder `parent_fd` (the item at `path`, whose metadata `st` was
// just checked) into the trash of its own file system.
Status put(int parent_fd, const std::string& name, const std::filesystem::path& path, const struct stat& st);

// Puts an entry back at `to` (whose parent folder exists), never replacing anything there; the
// record goes once the item is back.
Status put_back(const Entry& entry, const std::filesystem::path& to);

struct TrashInfo {
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> items;
};
Json to_json(const TrashInfo& info);

// Never fails: what cannot be read becomes null.
TrashInfo info(const std::vector<Location>& where);
TrashInfo info();

struct EmptyResult {
  std::uint64_t freedBytes = 0;
  std::optional<std::uint64_t> items;
};
Json to_json(const EmptyResult& r);

// One emptying: what it freed, and the first failure when it could not remove everything.
struct Emptying {
  std::uint64_t listed = 0;
  std::uint64_t removed = 0;
  std::uint64_t freedBytes = 0;  // growth of the free space of the trash folders' volumes
  std::optional<std::string> error;
};

// Deletes every entry listed at the start. A listing that fails removes nothing and gives its
// text; an entry that cannot be removed is left, the others still go.
Result<Emptying> empty(const std::vector<Location>& where);

// The text of an emptying that stopped part way.
std::string partial_text(const Emptying& e);

// Percent-encoding of the Path= key (RFC 2396 style: unreserved characters and "/" kept).
std::string escape_path(const std::string& raw);
std::string unescape_path(const std::string& escaped);

}  // namespace zembrol::trash_manager
