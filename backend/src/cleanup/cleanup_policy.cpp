#include "cleanup/cleanup_policy.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::cleanup_policy {

namespace fs = std::filesystem;

namespace {

bool utf8(std::string_view s) {
  // The JSON writer is the one UTF-8 validator the backend has; it throws on a bad sequence.
  try {
    (void)Json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string fr_en(const char* fr, const char* en) { return i18n::t(fr, en); }

}  // namespace

const char* wire_name(Action a) { return a == Action::trash ? "trash" : "delete"; }

Reason read_action(const Json& v, Action& out) {
  if (!v.is_string()) return invalid_type(v, "string or map");
  auto s = v.get<std::string>();
  if (s == "trash") out = Action::trash;
  else if (s == "delete") out = Action::remove;
  else return "unknown variant `" + s + "`, expected `trash` or `delete`";
  return std::nullopt;
}

bool valid_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return utf8(path);
}

std::string changed_text() {
  return fr_en("Modifié depuis l'analyse : actualisez la liste avant de le supprimer.",
               "Changed since the scan: refresh the list before deleting it.");
}

std::string gone_text() { return fr_en("Cet élément n'existe plus.", "This item no longer exists."); }

Result<Checked> check(std::string_view path_text, std::string_view fingerprint, bool permanent, const Roots& roots,
                      const std::optional<std::string>& open_app) {
  // 1. An absolute path without "..": the only form that names one place without resolving anything.
  if (!valid_path(path_text)) return fail(fr_en("Chemin invalide.", "Invalid path."));
  Checked c;
  c.path = platform::node_text(path_text);

  // 2. The item's own metadata; any failure, a denied access included, means it is gone for us.
  if (::lstat(c.path.c_str(), &c.st) != 0) return fail(gone_text());

  // 3. Same path, same modification time and size as when it was listed.
  if (platform::fingerprint(c.path, c.st) != fingerprint) return fail(changed_text());

  // 4.
  if (c.path == "/" || !c.path.has_parent_path())
    return fail(fr_en("Impossible de supprimer une racine.", "A root folder cannot be deleted."));
  const fs::path parent = c.path.parent_path();

  // 5. The folders above must be the real ones: through a link, the removal would happen elsewhere.
  char resolved[PATH_MAX];
  if (!::realpath(parent.c_str(), resolved) || !paths::equal(fs::path(resolved), parent))
    return fail(fr_en("Le chemin passe par un lien symbolique : ouvrez sa destination réelle.",
                      "The path goes through a symbolic link: open its real destination."));

  c.is_dir = S_ISDIR(c.st.st_mode);
  if (c.is_dir) {
    // 6. A folder that is the root of another mount is a volume, not an item of this one.
    struct stat pst {};
    if (::lstat(parent.c_str(), &pst) != 0 || pst.st_dev != c.st.st_dev || platform::is_mount_root(c.path))
      return fail(fr_en("Point de montage d'un autre volume.", "Mount point of another volume."));
    // Removing a folder never goes into another file system mounted inside it.
    if (auto inner = os::mount_inside(c.path); !inner.empty())
      return fail(i18n::format(fr_en("Contient un point de montage ({}) : démontez-le avant de supprimer ce dossier.",
                                     "Contains a mount point ({}): unmount it before deleting this folder."),
                               {os::shown_path(inner.native())}));
  }

  // 7.
  c.risk = classify(c.path, c.is_dir, roots);
  if (c.risk.level == RiskLevel::protege)
    return fail(i18n::format(fr_en("Protégé : {}.", "Protected: {}."), {c.risk.reason}));

  // 8.
  for (const auto& s : roots.sensitive) {
    if (paths::starts_with(s, c.path) && !paths::equal(s, c.path))
      return fail(i18n::format(fr_en("Contient des données protégées ({}).", "Contains protected data ({})."),
                               {os::shown_path(s.native())}));
  }

  // 9.
  if (open_app)
    return fail(i18n::format(fr_en("Ouvert par {} : fermez cette application avant de le supprimer.",
                                   "Open in {}: close that app before deleting it."),
                             {*open_app}));

  // 10. Accepted; the warnings in their fixed order.
  if (c.risk.cloud) c.warnings.push_back(c.risk.reason);
  if (c.risk.level == RiskLevel::prudence) c.warnings.push_back(c.risk.reason);
  if (c.is_dir) {
    struct stat git {};
    if (::stat((c.path / ".git").c_str(), &git) == 0)
      c.warnings.push_back(fr_en("Contient un dépôt Git : son historique serait perdu.",
                                 "Contains a Git repository: its history would be lost."));
    c.warnings.push_back(fr_en("Dossier : les fichiers ouverts à l'intérieur ne peuvent pas tous être vérifiés.",
                               "Folder: open files inside it cannot all be checked."));
  }
  if (permanent && c.risk.level == RiskLevel::personnel)
    c.warnings.push_back(fr_en("Suppression définitive d'une donnée personnelle : irréversible.",
                               "Permanent deletion of personal data: cannot be undone."));
  return c;
}

std::map<std::string, std::string> open_files(const std::vector<std::string>& paths) {
  return platform::open_files(paths);
}

std::string delete_confirmation() { return fr_en("SUPPRIMER", "DELETE"); }

}  // namespace zembrol::cleanup_policy
