// The first stage of a ZIP job: the checks of the chosen paths, their listing into archive entries
// and the order in which those are written. Reads metadata only.
#include <algorithm>
#include <climits>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include "archive/compressor.hpp"
#include "archive/source_file.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/mounts.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::compressor {

namespace fs = std::filesystem;

namespace {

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

std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/" || p.empty()) return {};
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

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

struct Pending {
  std::string path;
  std::string name;
  std::optional<struct statx> parent;
};

// Lists one accepted item depth first, appending its entries and recording its problems.
void list_item(Item& item, std::size_t index, std::vector<Entry>& entries) {
  std::vector<Pending> stack{{item.path.native(), item.root_name, std::nullopt}};
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    struct statx m;
    if (!source_file::read_meta(p.path, m)) {
      item.problems.push_back(problem("illisible : {}", "unreadable: {}", p.path));
      continue;
    }
    const auto a = source_file::attributes_of(m, p.parent ? &*p.parent : nullptr);
    Entry e;
    e.source = p.path;
    e.item = index;
    e.meta = m;
    if (a.link) {
      // A mount point inside the item has no target to store: it is left out like a link
      // that cannot be read.
      char buf[PATH_MAX];
      ssize_t n = S_ISLNK(m.stx_mode) ? ::readlink(p.path.c_str(), buf, sizeof buf) : -1;
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
        item.problems.push_back(problem("lien illisible : {}", "unreadable link: {}", p.path));
        continue;
      }
      e.kind = Entry::Kind::link;
      e.name = p.name;
      e.target.assign(buf, static_cast<std::size_t>(n));
      entries.push_back(std::move(e));
      continue;
    }
    if (a.folder) {
      if (compression::is_protected(p.path)) {
        item.problems.push_back(
            problem("application ou bibliothèque laissée de côté : {}", "app or library left out: {}", p.path));
        continue;
      }
      DIR* dir = ::opendir(p.path.c_str());
      if (!dir) {
        item.problems.push_back(problem("dossier illisible : {}", "unreadable folder: {}", p.path));
        continue;
      }
      while (const dirent* d = ::readdir(dir)) {
        std::string_view child = d->d_name;
        if (child == "." || child == "..") continue;
        std::string child_path = os::child_path(p.path, child);
        if (!os::is_utf8(child)) {
          item.problems.push_back(problem("nom non représentable : {}", "unrepresentable name: {}", child_path));
          continue;
        }
        stack.push_back({std::move(child_path), p.name + "/" + std::string(child), m});
      }
      ::closedir(dir);
      e.kind = Entry::Kind::folder;
      e.name = p.name + "/";
      entries.push_back(std::move(e));
      continue;
    }
    if (!S_ISREG(m.stx_mode)) {
      // A FIFO, socket or device: nothing an archive could hold, and opening it could block.
      item.problems.push_back(problem("illisible : {}", "unreadable: {}", p.path));
      continue;
    }
    e.kind = Entry::Kind::file;
    e.name = p.name;
    e.size = m.stx_size;
    item.files += 1;
    item.allocated += (a.sparse || a.compressed) ? m.stx_blocks * 512 : m.stx_size;
    entries.push_back(std::move(e));
  }
}

}  // namespace

void sort_entries(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.item != b.item) return a.item < b.item;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
}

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
    item.fingerprint = platform::fingerprint(item.path, m);
    out.items.push_back(std::move(item));
  }
  for (std::size_t i = 0; i < out.items.size(); ++i) list_item(out.items[i], i, out.entries);
  sort_entries(out.entries);
  return out;
}

}  // namespace zembrol::compressor
