// JetBrains IDEs: the installs found by their product-info.json, and the per-version cache and
// settings folders of the user's profile, each judged against what is installed.
#include <system_error>

#include "core/i18n.hpp"
#include "devtools/ide_inventory.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::ide_cleanup {

namespace fs = std::filesystem;

namespace {

// An install as its product description tells it: the display name, and the version, which is left
// empty when the description has no string "version".
struct Install {
  std::string name;
  std::string version;
};

// One versioned profile folder, with its kind ("cache" or "settings") and its name as
// split_versioned splits it, kept until every folder is known.
struct DataFolder {
  fs::path path;
  std::string kind;
  std::string prefix;
  std::string version;
};

// An absolute system path under the given stand-in for "/".
fs::path under(const fs::path& system_root, std::string_view absolute) {
  // relative_path drops the leading "/", so "/opt" under a root of "/tmp/fx" gives "/tmp/fx/opt";
  // appending the absolute path itself would replace the root.
  return system_root / fs::path(absolute).relative_path();
}

// A missing or unreadable folder gives no entries, and an error partway keeps the entries read so
// far; nothing throws.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Gives nothing for a file that can't be read or isn't valid UTF-8, so the caller moves on to the
// next location.
std::optional<std::string> text_file(const fs::path& path) {
  auto bytes = os::read_file(path);
  if (!bytes || !os::is_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The entry's product description: the first description file readable as text decides.
std::optional<std::pair<std::string, Install>> read_install(const fs::path& entry) {
  // The same file is looked for in three layouts: a bundle's Contents/Resources, the install
  // folder itself, and its "current" subfolder.
  for (const char* file : {"Contents/Resources/product-info.json", "product-info.json", "current/product-info.json"}) {
    auto text = text_file(entry / file);
    if (!text) continue;
    auto doc = parse_json(*text, false);
    // A readable file that isn't an object, or that lacks a string "dataDirectoryName" or "name",
    // ends the search, and the later locations are not read.
    if (!doc || !doc->is_object()) return std::nullopt;
    auto dir = doc->find("dataDirectoryName");
    auto name = doc->find("name");
    if (dir == doc->end() || !dir->is_string() || name == doc->end() || !name->is_string()) return std::nullopt;
    auto version = doc->find("version");
    std::string v = version != doc->end() && version->is_string() ? version->get<std::string>() : std::string();
    // The data-directory name is the key: it is what profile folder names are compared with.
    return std::make_pair(dir->get<std::string>(), Install{name->get<std::string>(), v});
  }
  return std::nullopt;
}

}  // namespace

// Gathers installs keyed by data-directory name, lists the versioned profile folders, then judges
// each folder: an exact name match is current, settings are recommended only when a newer settings
// folder of the same prefix exists, and caches are recommended unless current.
ProductMap jetbrains(const Roots& roots, const fs::path& system_root) {
  const fs::path& home = roots.home;
  std::map<std::string, Install> installs;
  // When two places hold the same data-directory name, the install found later in this order
  // replaces the earlier one.
  for (const fs::path& folder : {under(system_root, "/opt"), under(system_root, "/snap"),
                                 home / ".local/share/JetBrains/Toolbox/apps", home / "Applications"})
    for (const auto& entry : entries_of(folder))
      if (auto found = read_install(entry)) installs[found->first] = std::move(found->second);

  // Linux keeps each version's plugins in the data folder: read like its settings.
  const auto [cache, config] = platform::layout(home, roots.os);
  // The data home is judged under the settings rules, so its per-version folders are never
  // proposed while they are the newest of their prefix.
  const std::vector<std::pair<fs::path, const char*>> data_folders = {
      {cache / "JetBrains", "cache"},
      {config / "JetBrains", "settings"},
      {platform::data_home(home) / "JetBrains", "settings"},
  };
  std::vector<DataFolder> found;
  std::map<std::string, std::string> newest_settings;
  for (const auto& [folder, kind] : data_folders) {
    for (const auto& entry : entries_of(folder)) {
      std::string name = os::utf8_lossy(entry.filename().native());
      auto split = split_versioned(name);
      // Entries whose name carries no version, or that are not folders, are ignored.
      if (!split || !os::is_folder(entry)) continue;
      // Only settings folders count toward the newest version; with settings "Abc2023.2" and
      // "Abc2023.3", Abc's newest is "2023.3" whatever the caches hold.
      if (std::string_view(kind) == "settings") {
        auto it = newest_settings.find(split->first);
        if (it == newest_settings.end() || version_key(it->second) < version_key(split->second))
          newest_settings[split->first] = split->second;
      }
      found.push_back({entry, kind, split->first, split->second});
    }
  }

  // Prefix → (data-folder version, install): of installs sharing a prefix, the greatest version.
  std::map<std::string, std::pair<std::string, const Install*>> installed;
  // For each prefix this keeps the install with the greatest version: installs "Abc2023.2" and
  // "Abc2024.1" leave Abc mapped to ("2024.1", that install). The pointer stays valid because
  // `installs` is not changed after this.
  for (const auto& [dir, install] : installs) {
    auto split = split_versioned(dir);
    if (!split) continue;
    auto it = installed.find(split->first);
    if (it == installed.end() || version_key(it->second.first) < version_key(split->second))
      installed[split->first] = {split->second, &install};
  }

  ProductMap out;
  for (const auto& f : found) {
    // The folder's full name, rebuilt, must equal an install's data-directory name exactly to
    // count as current.
    const std::string name = f.prefix + f.version;
    auto current = installs.find(name);
    auto prefix = installed.find(f.prefix);
    // Starts as an old, recommended folder; the branches below override this.
    IdeCandidate c{f.path, f.kind, f.version, "old", true, {}};
    if (current != installs.end()) {
      c.status = "current";
      c.recommended = false;
      c.note = i18n::t("Version installée : en cours d'utilisation", "Installed version: in use");
    } else if (f.kind == "settings") {
      c.status = prefix != installed.end() ? "old" : "uninstalled";
      auto newest = newest_settings.find(f.prefix);
      c.recommended = newest != newest_settings.end() && version_key(f.version) < version_key(newest->second);
      c.note = c.recommended ? i18n::t("Réglages d'une ancienne version, repris par une version plus récente",
                                       "Settings of an old version, carried over by a newer one")
                             : i18n::t("Réglages et extensions : à garder si vous comptez réinstaller ce produit",
                                       "Settings and plugins: keep them if you plan to reinstall this product");
    } else if (prefix == installed.end()) {
      c.status = "uninstalled";
      c.note = i18n::t("Produit désinstallé", "Uninstalled product");
    } else if (version_key(prefix->second.first) < version_key(f.version)) {
      c.note = i18n::t("Version plus récente qui n'est plus installée (essai ?)",
                       "Newer version that is no longer installed (a trial?)");
    } else {
      c.note = i18n::t("Ancienne version, remplacée", "Old version, replaced");
    }
    // An exact match is filed under the install's display name, and every other folder under its
    // prefix.
    const std::string key = current != installs.end() ? current->second.name : f.prefix;
    auto product = out.find(key);
    if (product == out.end()) {
      std::optional<std::string> version;
      // The product's installed version comes from the greatest install of the prefix, and it is
      // set only when the product is first created.
      if (prefix != installed.end()) version = prefix->second.second->version;
      product = out.emplace(key, std::make_pair(std::move(version), std::vector<IdeCandidate>{})).first;
    }
    product->second.second.push_back(std::move(c));
  }
  return out;
}

}  // namespace zembrol::ide_cleanup
