/*
 * Holds the fixed table of cleanup categories with their French and English texts, derives the
 * visible list and the presets from it, and converts categories, rules and configurations to and
 * from JSON. category_table builds one static vector and categories() hands out pointers into it,
 * so those pointers stay valid for the rest of the program. preset and the readers always build a
 * fresh GlobalConfig. The readers fill a local copy and assign it to the output only when every
 * field was read, so a failed read leaves the caller's value as it was.
 */
#include "cleanup/global_cleanup.hpp"

#include "core/i18n.hpp"

namespace zembrol {

const std::vector<Category>& category_table() {
  // Built once, on the first call; C++ makes that first initialisation thread-safe. The row order
  // here is the order categories() and visit_order report. Each row gives the id, the label,
  // description and consequence in French then English, and then the deep and preselect flags.
  static const std::vector<Category> table = {
    {"dev_caches",
     "Caches de développement", "Development caches",
     "npm, pnpm, Yarn, pip, Gradle, Playwright, caches de Cursor et VS Code (et Xcode DerivedData sous macOS).",
     "npm, pnpm, Yarn, pip, Gradle, Playwright, Cursor and VS Code caches (and Xcode DerivedData on macOS).",
     "Les outils retéléchargent ou recalculent ces données au prochain usage (connexion réseau nécessaire).",
     "The tools download or rebuild this data the next time they run (network connection needed).",
     true, true},
    {"user_caches",
     "Caches d'applications", "App caches",
     "Caches des applications (~/Library/Caches, ~/.cache, ou fichiers temporaires et caches des navigateurs sous Windows). Les caches gérés par le système sont exclus.",
     "Application caches (~/Library/Caches, ~/.cache, or temporary files and browser caches on Windows). Caches managed by the system are excluded.",
     "Les applications recréent leurs caches ; leur premier lancement peut être plus lent.",
     "Apps recreate their caches; their first launch may be slower.",
     false, true},
    {"old_logs",
     "Journaux anciens", "Old logs",
     "Fichiers de ~/Library/Logs non modifiés depuis le délai choisi, y compris les rapports de plantage.",
     "Files in ~/Library/Logs not modified within the chosen period, including crash reports.",
     "Ces journaux ne servent plus qu'à diagnostiquer des problèmes passés.",
     "These logs are only useful for diagnosing past problems.",
     false, true},
    {"build_artifacts",
     "Dépendances et compilations de projets", "Project dependencies and builds",
     "Dossiers recréables de vos projets, seulement à côté de leur fichier témoin et ignorés par Git : target (Rust), node_modules, .next, .nuxt (Node.js), .venv (Python), vendor (PHP), Pods (CocoaPods), .gradle, build (Gradle), obj, bin (.NET). Les compilations sont cochées d'office, les dépendances à vérifier.",
     "Rebuildable folders of your projects, only next to their marker file and ignored by Git: target (Rust), node_modules, .next, .nuxt (Node.js), .venv (Python), vendor (PHP), Pods (CocoaPods), .gradle, build (Gradle), obj, bin (.NET). Build output is selected by default, dependencies are left for you to check.",
     "La prochaine compilation repartira de zéro ; les dépendances se réinstallent avec npm install, pip install, composer install… (connexion réseau nécessaire).",
     "The next build starts from scratch; dependencies reinstall with npm install, pip install, composer install… (network connection needed).",
     true, true},
    {"installers",
     "Installateurs", "Installers",
     "Images disque et paquets d'installation (.dmg, .pkg, .exe, .msi, .deb, .rpm, .AppImage, .iso…) dans Téléchargements, Bureau et Documents.",
     "Disk images and installer packages (.dmg, .pkg, .exe, .msi, .deb, .rpm, .AppImage, .iso…) in Downloads, Desktop and Documents.",
     "Inutiles une fois l'application installée ; il faudra les retélécharger pour réinstaller.",
     "Not needed once the app is installed; download them again to reinstall.",
     true, false},
    {"archives",
     "Archives volumineuses", "Large archives",
     "Fichiers compressés au-delà de la taille choisie dans Téléchargements, Bureau et Documents.",
     "Compressed files above the chosen size in Downloads, Desktop and Documents.",
     "Vérifiez que leur contenu a été extrait ou sauvegardé ailleurs.",
     "Check that their contents were extracted or backed up elsewhere.",
     true, false},
    {"old_downloads",
     "Anciens téléchargements", "Old downloads",
     "Éléments de Téléchargements non modifiés depuis le délai choisi.",
     "Items in Downloads not modified within the chosen period.",
     "Ce sont des fichiers personnels : vérifiez chacun avant de le supprimer.",
     "These are personal files: check each one before deleting it.",
     true, false},
    {"corrupted_dbs",
     "Bases Cursor marquées corrompues", "Cursor databases marked corrupted",
     "Anciennes bases state.vscdb.corrupted.* de Cursor.",
     "Old state.vscdb.corrupted.* databases from Cursor.",
     "Protégées : elles peuvent contenir des conversations. À examiner manuellement, jamais supprimées par Zembrol.",
     "Protected: they may contain conversations. Review them by hand; Zembrol never deletes them.",
     true, false},
  };
  // A reference to the static table, so callers may keep the addresses of its rows.
  return table;
}

std::vector<const Category*> categories() {
  std::vector<const Category*> out;
  for (const auto& c : category_table())
    if (std::string_view(c.id) != "old_logs") out.push_back(&c);
  return out;
}

GlobalConfig GlobalConfig::preset(std::string_view mode) {
  GlobalConfig config;
  // GlobalConfig starts with {"user_caches"}; without this clear the preset would begin with that
  // id and could list it twice. The other fields keep their defaults.
  config.categories.clear();
  for (const auto* c : zembrol::categories())
    if (mode == "deep" || !c->deep) config.categories.emplace_back(c->id);
  return config;
}

Json to_json(const Category& c) {
  Json j = Json::object();
  j["id"] = c.id;
  // The text is picked in the language current at the time of the call, so the JSON follows that
  // language.
  j["label"] = i18n::t(c.label_fr, c.label_en);
  j["description"] = i18n::t(c.description_fr, c.description_en);
  j["consequence"] = i18n::t(c.consequence_fr, c.consequence_en);
  j["deep"] = c.deep;
  j["preselect"] = c.preselect;
  return j;
}

Json to_json(const CustomRule& r) {
  Json j = Json::object();
  j["folder"] = r.folder;
  j["extensions"] = r.extensions;
  j["minAgeDays"] = r.minAgeDays;
  j["minSizeMib"] = r.minSizeMib;
  return j;
}

// The keys match those read_global_config reads, so this output can be read back.
Json to_json(const GlobalConfig& c) {
  Json j = Json::object();
  j["categories"] = c.categories;
  j["downloadAgeDays"] = c.downloadAgeDays;
  j["logAgeDays"] = c.logAgeDays;
  j["archiveMinMib"] = c.archiveMinMib;
  j["nodeModulesAgeDays"] = c.nodeModulesAgeDays;
  Json rules = Json::array();
  for (const auto& r : c.customRules) rules.push_back(to_json(r));
  j["customRules"] = rules;
  return j;
}

namespace {

// The fields are bound to members of the local r, which is moved into out only when read_record
// returns no reason.
Reason read_rule(const Json& v, CustomRule& out) {
  CustomRule r;
  const Field fields[] = {
      field("folder", r.folder, read_text),
      field("extensions", r.extensions, read_texts),
      field("minAgeDays", r.minAgeDays, read_u32),
      field("minSizeMib", r.minSizeMib, read_u64),
  };
  if (auto e = read_record(v, "struct CustomRule", fields)) return e;
  out = std::move(r);
  return std::nullopt;
}

}  // namespace

Reason read_global_config(const Json& v, GlobalConfig& out) {
  GlobalConfig c;
  const Field fields[] = {
      field("categories", c.categories, read_texts),
      field("downloadAgeDays", c.downloadAgeDays, read_u32),
      field("logAgeDays", c.logAgeDays, read_u32),
      field("archiveMinMib", c.archiveMinMib, read_u64),
      field("nodeModulesAgeDays", c.nodeModulesAgeDays, read_u32),
      field("customRules", c.customRules, read_list_of<CustomRule, read_rule>),
  };
  if (auto e = read_record(v, "struct GlobalConfig", fields)) return e;
  out = std::move(c);
  return std::nullopt;
}

}  // namespace zembrol
