// The first stage of a ZIP job: the checks of the chosen paths, their listing into archive entries
// and the order in which those are written. Reads metadata only.
#include <algorithm>
#include <climits>
#include <stdlib.h>
#include <unistd.h>

#include "archive/compressor.hpp"
#include "archive/source_file.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/mounts.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::compressor {

namespace fs = std::filesystem;

namespace {

// Builds the report entry for a refused path. The path is passed through the lossy UTF-8
// conversion so that it can always be shown.
CompressedItem skipped(const std::string& path, std::string message) {
  CompressedItem i;
  i.path = os::utf8_lossy(path);
  i.outcome = Outcome::skipped;
  i.message = std::move(message);
  return i;
}

// The real place of a path (links resolved); the path itself when that fails.
std::string canonical_text(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return os::absolute_text(path);
}

// Trailing slashes are dropped, but a lone "/" is kept. For example, "/a/b//" gives "b". An empty
// result (for "/", "." or "..") makes list refuse the path.
std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/" || p.empty()) return {};
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// Only A to Z are folded to lower case. Every other byte, including non-ASCII ones, must match
// exactly.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// `given` holds only the root names already accepted in this job. For example, with "Docs" already
// taken, "docs" becomes "docs (2)", or "docs (3)" if that one is taken too.
std::string root_name(const std::string& last, const std::vector<std::string>& given) {
  auto taken = [&](const std::string& candidate) {
    return std::any_of(given.begin(), given.end(), [&](const std::string& g) { return same_ascii_case(g, candidate); });
  };
  if (!taken(last)) return last;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = last + " (" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
}

std::string problem(const char* fr, const char* en, const std::string& path) {
  return i18n::format(i18n::t(fr, en), {os::utf8_lossy(path)});
}

// Strips trailing slashes but keeps a lone "/", so name_of can cut the root's length off every
// path below it.
std::string trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Lists one accepted folder item: entries for its files, folders and links, problems for what
// cannot go into the archive. A folder gets its entry once it has been listed.
class Lister : public tree_walk::Visitor {
 public:
  Lister(Item& item, std::size_t index, std::vector<Entry>& entries, std::string root)
      : item_(item), index_(index), entries_(entries), root_(std::move(root)) {}

  // The flag is cleared as each folder begins. A later denied() call with an empty name then
  // suppresses only that folder's own entry.
  tree_walk::Step begin(tree_walk::Folder&) override {
    listing_failed_ = false;
    return tree_walk::Step::enter;
  }

  // The checks run in this order: a name that is not UTF-8 is refused first, then mount points.
  // Links are recorded without being followed, protected folders are left out, other folders are
  // entered, and everything else goes to add_file.
  tree_walk::Step entry(tree_walk::Folder& f, const tree_walk::Entry& e) override {
    const std::string path = f.child(e.name);
    if (!os::is_utf8(e.name)) {
      add_problem("nom non représentable : {}", "unrepresentable name: {}", path);
      return tree_walk::Step::skip;
    }
    if (e.mount) {
      // A mount point has no target an archive could store: left out like a link that cannot be read.
      add_problem("lien illisible : {}", "unreadable link: {}", path);
      return tree_walk::Step::skip;
    }
    if (e.kind == tree_walk::Kind::link) {
      add_link(path, e.meta, f.fd(), std::string(e.name));
      return tree_walk::Step::skip;
    }
    if (e.kind == tree_walk::Kind::folder) {
      if (!compression::is_protected(path)) return tree_walk::Step::enter;
      add_problem("application ou bibliothèque laissée de côté : {}", "app or library left out: {}", path);
      return tree_walk::Step::skip;
    }
    add_file(path, e.meta);
    return tree_walk::Step::enter;
  }

  // The folder entry is added only after the folder's content has been listed, with a trailing
  // slash on its name. It is omitted when the folder itself could not be read.
  tree_walk::Step listed(tree_walk::Folder& f) override {
    if (!listing_failed_) {
      Entry e;
      e.source = f.path();
      e.name = name_of(f.path()) + "/";
      e.item = index_;
      e.kind = Entry::Kind::folder;
      e.meta = f.meta();
      entries_.push_back(std::move(e));
    }
    return tree_walk::Step::enter;
  }

  // An empty name means the folder itself could not be read. Any other name is a child that could
  // not be read.
  void denied(tree_walk::Folder& f, std::string_view name, int) override {
    if (name.empty()) {
      listing_failed_ = true;
      add_problem("dossier illisible : {}", "unreadable folder: {}", f.path());
    } else {
      add_problem("illisible : {}", "unreadable: {}", f.child(name));
    }
  }

  void add_problem(const char* fr, const char* en, const std::string& path) {
    item_.problems.push_back(problem(fr, en, path));
  }

  void add_file(const std::string& path, const struct statx& m) {
    if (!S_ISREG(m.stx_mode)) {
      // A FIFO, socket or device: nothing an archive could hold, and opening it could block.
      add_problem("illisible : {}", "unreadable: {}", path);
      return;
    }
    const auto a = source_file::attributes_of(m);
    Entry e;
    e.source = path;
    e.name = name_of(path);
    e.item = index_;
    e.kind = Entry::Kind::file;
    e.size = m.stx_size;
    e.meta = m;
    item_.files += 1;
    // Sparse or compressed files are counted by the blocks they occupy (stx_blocks is in 512-byte
    // units), other files by their length. For example, a 1 GiB sparse file with 8 blocks counts
    // as 4096 bytes.
    item_.allocated += (a.sparse || a.compressed) ? m.stx_blocks * 512 : m.stx_size;
    entries_.push_back(std::move(e));
  }

  void add_link(const std::string& path, const struct statx& m, int dir_fd, const std::string& name) {
    char buf[PATH_MAX];
    // Inside a walk, the link is read relative to the open folder. For the root item the directory
    // fd is -1, so the link is read by its full path. A result that fills the whole buffer may be
    // truncated, so it is refused.
    ssize_t n = dir_fd >= 0 ? ::readlinkat(dir_fd, name.c_str(), buf, sizeof buf) : ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
      add_problem("lien illisible : {}", "unreadable link: {}", path);
      return;
    }
    Entry e;
    e.source = path;
    e.name = name_of(path);
    e.item = index_;
    e.kind = Entry::Kind::link;
    e.target.assign(buf, static_cast<std::size_t>(n));
    e.meta = m;
    entries_.push_back(std::move(e));
  }

 private:
  // The name inside the archive: the root name, then the path below the item.
  std::string name_of(const std::string& path) const { return item_.root_name + path.substr(root_.size()); }

  Item& item_;
  std::size_t index_;
  std::vector<Entry>& entries_;
  std::string root_;
  bool listing_failed_ = false;
};

void list_item(Item& item, std::size_t index, std::vector<Entry>& entries) {
  const std::string root = trimmed(item.path.native());
  Lister lister(item, index, entries, root);
  struct statx m;
  if (!source_file::read_meta(root, m)) {
    lister.add_problem("illisible : {}", "unreadable: {}", root);
    return;
  }
  // A root that is a link is stored as a link entry, not followed.
  if (S_ISLNK(m.stx_mode)) {
    lister.add_link(root, m, -1, {});
    return;
  }
  // Anything that is neither a link nor a folder goes through add_file, which refuses whatever is
  // not a regular file.
  if (!S_ISDIR(m.stx_mode)) {
    lister.add_file(root, m);
    return;
  }
  tree_walk::Options options;
  // A root folder that the walk cannot open becomes a problem of the item, not a skipped item.
  if (auto out = tree_walk::walk(root, options, lister); out.root_error != 0)
    lister.add_problem("dossier illisible : {}", "unreadable folder: {}", root);
}

}  // namespace

void sort_entries(std::vector<Entry>& entries) {
  // The sort is stable, so equal keys keep their listing order. Because a shorter prefix sorts
  // first, "Docs/" comes before "Docs/a", even though the folder entry is added after its content.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.item != b.item) return a.item < b.item;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
}

// Each path is checked in the given order: it must exist, must not contain the archive, must not
// be protected, and must have a storable last name. Only accepted paths reserve a root name, and
// an item's index is its position in `items`, which is the same number the entries carry.
Listing list(const std::vector<std::string>& paths, const fs::path& archive) {
  Listing out;
  std::vector<std::string> names;
  const std::string archive_text = archive.native();
  for (const auto& path : paths) {
    struct statx m;
    if (!source_file::read_meta(path, m)) {
      out.skipped.push_back(skipped(path, i18n::t("Élément introuvable.", "Item not found.")));
      continue;
    }
    // The item's path is resolved first, so an item reached through a link that contains the
    // archive's folder is caught as well.
    if (os::path_within(archive_text, canonical_text(path))) {
      out.skipped.push_back(skipped(path, i18n::t("L'archive serait écrite dans l'élément lui-même.",
                                                  "The archive would be written inside the item itself.")));
      continue;
    }
    if (compression::is_protected(path)) {
      out.skipped.push_back(skipped(path, i18n::t("Applications et bibliothèques Photos, Musique ou Mail ne se compressent pas.",
                                                  "Apps and Photos, Music or Mail libraries are not compressed.")));
      continue;
    }
    const std::string last = last_component(path);
    if (last.empty() || !os::is_utf8(last)) {
      out.skipped.push_back(
          skipped(path, i18n::t("Nom non représentable dans une archive.", "Name cannot be stored in an archive.")));
      continue;
    }
    Item item;
    item.path = path;
    item.root_name = root_name(last, names);
    names.push_back(item.root_name);
    // The fingerprint is taken from the metadata read by this same check.
    item.fingerprint = platform::fingerprint(item.path, m);
    out.items.push_back(std::move(item));
  }
  for (std::size_t i = 0; i < out.items.size(); ++i) list_item(out.items[i], i, out.entries);
  sort_entries(out.entries);
  return out;
}

}  // namespace zembrol::compressor
