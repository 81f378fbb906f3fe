/*
 * Collects the rebuildable folders of development projects and Cursor's databases marked
 * corrupted. build_artifacts goes through what rebuildable::find reports for each development
 * root. It drops dependency folders that are too recent, items whose metadata cannot be read and
 * items rebuildable::safe_for_git rejects, then writes a note for each item. The recommended flag
 * comes from the matching rule, except for build output modified today, which is never
 * recommended. corrupted_dbs joins the names developer_tools reports to Cursor's folder under the
 * configuration folder.
 */
#include "cleanup/project_collectors.hpp"

#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "scan/developer_tools.hpp"
#include "scan/rebuildable.hpp"

namespace zembrol::global_cleanup {

namespace fs = std::filesystem;

namespace {

bool has_lock_file(const fs::path& project) {
  for (const char* lock : {"package-lock.json", "pnpm-lock.yaml", "yarn.lock"}) {
    struct stat st;
    // A link to an existing lock file counts.
    if (::stat((project / lock).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<Triple> build_artifacts(const Ctx& ctx) {
  std::vector<Triple> out;
  const auto git = platform::git_binary();
  for (const auto& root : ctx.roots.dev_roots) {
    for (const auto& found : rebuildable::find(root)) {
      // Checked per found item; a cancelled scan returns what it has gathered so far.
      if (ctx.cancel.is_set()) return out;
      const auto* rule = rebuildable::rule_for(found.kind);
      if (!rule) continue;
      struct stat st;
      if (::lstat(found.path.c_str(), &st) != 0) continue;
      const auto age = platform::age_days(platform::mtime_secs(st));
      // Only dependency folders must reach nodeModulesAgeDays (180 by default); build output is
      // kept at any age.
      if (rule->dependency && age < ctx.config.nodeModulesAgeDays) continue;
      if (!rebuildable::safe_for_git(found.path, git)) continue;
      const std::string rebuild(rule->rebuild);
      if (rule->dependency) {
        // The lock file is looked for only for node_modules, and in the project folder that holds
        // it.
        const bool lockless = found.kind == "node_modules" && !has_lock_file(found.path.parent_path());
        const std::string suffix = lockless ? i18n::t(" · aucun fichier de verrouillage", " · no lockfile") : "";
        out.push_back({found.path,
                       i18n::format(i18n::t("{} · {} · non réinstallé depuis {} jours · {}{}",
                                            "{} · {} · not reinstalled for {} days · {}{}"),
                                    {found.project, found.kind, std::to_string(age), rebuild, suffix}),
                       rule->recommended});
      } else if (age == 0) {
        // Build output modified today is still listed, but never recommended.
        out.push_back({found.path,
                       i18n::format(i18n::t("{} · {} · utilisé aujourd'hui : projet probablement en cours",
                                            "{} · {} · used today: probably an active project"),
                                    {found.project, found.kind}),
                       false});
      } else {
        out.push_back({found.path,
                       i18n::format(i18n::t("{} · {} · recréé par {}", "{} · {} · recreated by {}"),
                                    {found.project, found.kind, rebuild}),
                       rule->recommended});
      }
    }
  }
  return out;
}

std::vector<Triple> corrupted_dbs(const Ctx& ctx) {
  std::vector<Triple> out;
  // The databases' folder is built under config_dir, while legacy_cursor_databases is given the
  // home folder.
  const fs::path folder = ctx.config_dir / "Cursor/User/globalStorage";
  for (const auto& db : developer_tools::legacy_cursor_databases(ctx.home))
    out.push_back({folder / db.name, i18n::t("À examiner manuellement", "Review by hand"), false});
  return out;
}

}  // namespace zembrol::global_cleanup
