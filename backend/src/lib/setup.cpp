/*
 * Works out where the program keeps its data and builds the state every front end starts from.
 * data_folder uses XDG_DATA_HOME when it is an absolute path, else the home folder's .local/share;
 * home_folder tries HOME, then the password database, then "/". setup_state first copies the
 * former product's files in, then loads the settings and sets their language, and only then builds
 * the roots, so the exclusions come from the settings just loaded.
 */
#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "i18n.hpp"

namespace zembrol {

namespace fs = std::filesystem;

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is ignored: XDG_DATA_HOME=data gives
  // ~/.local/share/com.zembrol.desktop.
  fs::path base = (xdg && *xdg && xdg[0] == '/') ? fs::path(xdg) : home_folder() / ".local" / "share";
  return base / "com.zembrol.desktop";
}

int take_over_former_data(const fs::path& folder) {
  // The former folder is the sibling under the same base; when it is not a folder, nothing is
  // created and 0 comes back.
  const fs::path former = folder.parent_path() / "com.tessolo.desktop";
  int copied = 0;
  std::error_code ec;
  if (!fs::is_directory(former, ec)) return 0;
  fs::create_directories(folder, ec);
  for (const char* name : {"history.jsonl", "index.bin", "disk-history.jsonl", "settings.json", "ai-cache.json", ".env"}) {
    const fs::path from = former / name;
    const fs::path to = folder / name;
    // A target name already taken by anything is skipped, even a dangling link, which
    // symlink_status sees where a plain exists would not.
    if (!fs::is_regular_file(from, ec) || fs::exists(fs::symlink_status(to, ec))) continue;
    // skip_existing: a file that appeared meanwhile is never overwritten.
    if (fs::copy_file(from, to, fs::copy_options::skip_existing, ec) && !ec) ++copied;
  }
  return copied;
}

std::shared_ptr<AppState> setup_state() {
  const fs::path folder = data_folder();
  // Only a count above zero is reported, on standard error.
  if (int n = take_over_former_data(folder); n > 0)
    std::fprintf(stderr, "Données de Tessolo reprises : %d fichier(s).\n", n);

  SettingsStore store(folder);
  Settings settings = store.load();
  i18n::set(settings.language);

  Roots roots;
  roots.home = home_folder();
  roots.exclusions.assign(settings.exclusions.begin(), settings.exclusions.end());
  return std::make_shared<AppState>(folder, std::move(roots));
}

}  // namespace zembrol
