/*
 * Implements the start-up and exit steps shared by the front ends. setup_state must run first: it
 * sets the pool size that worker_threads reports, copies files from the former product's folder,
 * loads the .env settings, the settings and the language, builds the known roots with the user's
 * exclusions, and completes interrupted cleanups in the journal before returning the state.
 * index_restorer and watch_check_now wrap start-up and tray work around an App. on_exit cancels
 * jobs, waits briefly for automatic cleanups and stops a preview child.
 */
#include "app/setup.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "ai/ai_env.hpp"
#include "scan/filesystem_scanner.hpp"
#include "app/app.hpp"
#include "cleanup/cleanup_journal.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "watch/watch_run.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace {

// Written by setup_state and read by worker_threads; it stays 1 until setup runs.
unsigned pool_size = 1;

}  // namespace

fs::path home_folder() {
  // A non-empty HOME wins. Otherwise the home field of the user's password entry is used, and the
  // root folder as a last resort.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is ignored, as the XDG base directory rules require.
  fs::path base = (xdg && *xdg && xdg[0] == '/') ? fs::path(xdg) : home_folder() / ".local" / "share";
  return base / "com.zembrol.desktop";
}

int take_over_former_data(const fs::path& folder) {
  // The former folder sits beside the current one, under the same base.
  const fs::path former = folder.parent_path() / "com.tessolo.desktop";
  int copied = 0;
  std::error_code ec;
  if (!fs::is_directory(former, ec)) return 0;
  fs::create_directories(folder, ec);
  for (const char* name : {"history.jsonl", "index.bin", "disk-history.jsonl", "settings.json", "ai-cache.json", ".env"}) {
    const fs::path from = former / name;
    const fs::path to = folder / name;
    // A file is copied only when the source is a regular file and nothing exists at the target.
    // symlink_status also counts a dangling link as existing.
    if (!fs::is_regular_file(from, ec) || fs::exists(fs::symlink_status(to, ec))) continue;
    // skip_existing: a file that appeared meanwhile is never overwritten.
    if (fs::copy_file(from, to, fs::copy_options::skip_existing, ec) && !ec) ++copied;
  }
  return copied;
}

unsigned pool_threads_for(std::optional<unsigned> available) {
  // Unknown or zero cores count as 2. The result is the cores minus one, kept within 1..8: 1 core
  // gives 1, 4 give 3 and 16 give 8.
  unsigned n = available && *available > 0 ? *available : 2;
  return std::max(1u, std::min(n - 1, 8u));
}

unsigned worker_threads() { return pool_size; }

std::shared_ptr<AppState> setup_state() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency answers 0 when the count is unknown, and that is passed on as nothing.
  pool_size = pool_threads_for(cores ? std::optional<unsigned>(cores) : std::nullopt);

  const fs::path folder = data_folder();
  if (int n = take_over_former_data(folder); n > 0)
    std::fprintf(stderr, "Données de Tessolo reprises : %d fichier(s).\n", n);

  std::error_code ec;
  // `ec` is not checked. A failed current_path yields an empty path.
  ai::load_env(folder, fs::current_path(ec));

  SettingsStore store(folder);
  Settings settings = store.load();
  // The language is set before any later step prints translated text.
  i18n::set(settings.language);

  Roots roots = Roots::system(folder);
  roots.exclusions.assign(settings.exclusions.begin(), settings.exclusions.end());
  auto state = std::make_shared<AppState>(folder, std::move(roots));
  // A cleanup that a stopped process left half done is completed before anything reads the journal.
  if (std::size_t n = cleanup_journal::complete_unfinished(*state->history_log, state->known_roots); n > 0)
    std::fprintf(stderr, "Nettoyages interrompus inscrits dans l'historique : %zu.\n", n);
  return state;
}

void index_restorer(App& app) {
  restore_index(app.state(), [&app](const ScanSummary& summary) { app.emit("index-restored", to_json(summary)); });
}

void watch_check_now(App& app) { (void)run_watch(app, false); }

void on_exit(AppState& state) {
  state.cancel_all_jobs();
  {
    std::unique_lock lock(state.auto_clean_lock);
    // Waits at most 10 seconds for auto_cleans to reach 0, then goes on regardless.
    state.auto_clean_idle.wait_for(lock, std::chrono::seconds(10), [&] { return state.auto_cleans == 0; });
  }
  std::lock_guard lock(state.preview_lock);
  // The preview child is sent SIGTERM and forgotten under preview_lock, without waiting for it to
  // end.
  if (state.preview_child) {
    ::kill(*state.preview_child, SIGTERM);
    state.preview_child.reset();
  }
}

}  // namespace zembrol
