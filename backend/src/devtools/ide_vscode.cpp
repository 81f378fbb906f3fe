// The VS Code family (Cursor, VS Code): the installed build from its product.json, the cached
// data of other builds, the downloaded extension packages and the replaced extension versions.
#include <set>
#include <system_error>

#include "core/i18n.hpp"
#include "devtools/ide_inventory.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::ide_cleanup {

namespace fs = std::filesystem;

namespace {

// One editor of the family: its display name, its folder under the config directory, its
// extensions folder relative to home, and its install folders.
struct Editor {
  const char* name;
  const char* data_folder;
  const char* extensions;
  std::vector<const char*> installs;  // absolute: under the system root
};

// The table is built once, on first use, and shared by every later call.
const std::vector<Editor>& editors() {
  static const std::vector<Editor> table = {
      {"Cursor", "Cursor", ".cursor/extensions", {"/opt/cursor", "/usr/share/cursor"}},
      {"VS Code", "Code", ".vscode/extensions",
       {"/usr/share/code", "/opt/visual-studio-code", "/snap/code/current/usr/share/code"}},
  };
  return table;
}

// The installed build's commit: the first product.json readable as text decides.
std::optional<std::string> installed_commit(const Editor& e, const fs::path& system_root) {
  // Installs are tried in the table's order; one whose product.json can't be read or isn't UTF-8
  // is passed over.
  for (const char* install : e.installs) {
    auto bytes = os::read_file(system_root / fs::path(install).relative_path() / "resources/app/product.json");
    if (!bytes || !os::is_utf8(*bytes)) continue;
    auto doc = parse_json(*bytes, false);
    // A readable product.json that is not an object, or that has no string "commit", ends the
    // search with nothing.
    if (!doc || !doc->is_object()) return std::nullopt;
    auto commit = doc->find("commit");
    if (commit == doc->end() || !commit->is_string()) return std::nullopt;
    return commit->get<std::string>();
  }
  return std::nullopt;
}

std::string first_chars(const std::string& text, std::size_t n) {
  // Characters, not bytes: a cut never splits a UTF-8 sequence.
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte sets the step: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. So "é" (0xC3 0xA9) counts as one character.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A lead byte near the end can step past the text, so the cut is clamped to its size.
  return text.substr(0, std::min(i, text.size()));
}

// True only for digit runs joined by single dots with at least one dot: "1.2.3" is true, while
// "1", "1..2" and "1.2a" are false.
bool version_part(std::string_view part) {
  if (part.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    std::string_view piece = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "publisher.name-1.2.3-linux-x64" → ("publisher.name", "1.2.3"); none without a version part.
std::optional<std::pair<std::string, std::string>> parse_extension(const std::string& name) {
  // Splits on every dash; consecutive dashes leave an empty part.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // The first part that reads as a version ends the id; the parts before it are rejoined with
  // dashes and lower-cased, and the later ones are dropped. So "Pub.Name-Extra-1.2.3-linux-x64"
  // gives ("pub.name-extra", "1.2.3").
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!version_part(parts[i])) continue;
    std::string id;
    for (std::size_t k = 0; k < i; ++k) id += (k ? "-" : "") + parts[k];
    return std::make_pair(os::lower(id), parts[i]);
  }
  return std::nullopt;
}

// The relativeLocation strings of extensions.json; an unreadable file, bad JSON or a non-array
// gives an empty set.
std::set<std::string> folders_in_use(const fs::path& extensions) {
  std::set<std::string> used;
  auto bytes = os::read_file(extensions / "extensions.json");
  if (!bytes) return used;
  auto doc = parse_json(*bytes, false);
  if (!doc || !doc->is_array()) return used;
  for (const auto& e : *doc) {
    if (!e.is_object()) continue;
    auto rel = e.find("relativeLocation");
    if (rel != e.end() && rel->is_string()) used.insert(rel->get<std::string>());
  }
  return used;
}

void replaced_extensions(const fs::path& folder, std::vector<IdeCandidate>& out) {
  const auto used = folders_in_use(folder);
  // Without a list of folders in use, no folder can be judged replaced, so nothing is proposed.
  if (used.empty()) return;
  std::map<std::string, std::vector<std::pair<fs::path, std::string>>> groups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!os::is_folder(it->path())) continue;
    if (auto parsed = parse_extension(it->path().filename().string()))
      groups[parsed->first].emplace_back(it->path(), parsed->second);
  }
  for (const auto& [id, folders] : groups) {
    // An id with only one version folder is never proposed, even when that folder is not listed.
    if (folders.size() < 2) continue;
    for (const auto& [path, version] : folders) {
      // Listing alone decides: every unlisted folder of a multi-version id is proposed, whatever
      // its version's order.
      if (used.count(path.filename().string())) continue;
      out.push_back({path, "extension", version, "old", true,
                     i18n::format(i18n::t("{} : ancienne version, remplacée", "{}: old version, replaced"), {id})});
    }
  }
}

}  // namespace

// For each editor in the table, collects the cached data of other builds, the downloaded-package
// folder and the replaced extensions, under the installed build's commit when one is found.
ProductMap vscode_family(const Roots& roots, const fs::path& system_root) {
  ProductMap out;
  const fs::path config = platform::layout(roots.home, roots.os).second;
  for (const auto& e : editors()) {
    const auto commit = installed_commit(e, system_root);
    const fs::path data = config / e.data_folder;
    std::vector<IdeCandidate> found;

    std::error_code ec;
    fs::directory_iterator it(data / "CachedData", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!os::is_folder(it->path())) continue;
      const std::string name = os::utf8_lossy(it->path().filename().native());
      // The version shown is the first 10 characters of the folder name. Without a known commit,
      // no folder can be told apart from the one in use, so none is recommended.
      IdeCandidate c{it->path(), "cachedData", first_chars(name, 10), "old", commit.has_value(),
                     i18n::t("Données d'une ancienne version de l'éditeur", "Data from an old version of the editor")};
      // Only a folder named exactly after the installed commit is current.
      if (commit && name == *commit) {
        c.status = "current";
        c.recommended = false;
        c.note = i18n::t("Version installée", "Installed version");
      }
      found.push_back(std::move(c));
    }
    // The whole package folder is one candidate, whatever it holds.
    if (os::is_folder(data / "CachedExtensionVSIXs"))
      found.push_back({data / "CachedExtensionVSIXs", "vsix", "", "old", true,
                       i18n::t("Paquets d'extensions téléchargés, déjà installés",
                               "Downloaded extension packages, already installed")});
    replaced_extensions(roots.home / e.extensions, found);

    // An editor with neither an install nor anything found is left out; an installed one with
    // nothing found is still listed, with no items.
    if (!commit && found.empty()) continue;
    std::optional<std::string> version;
    // The installed version shown is the commit's first 10 characters.
    if (commit) version = first_chars(*commit, 10);
    out.emplace(e.name, std::make_pair(std::move(version), std::move(found)));
  }
  return out;
}

}  // namespace zembrol::ide_cleanup
