#pragma once
// The one state object of the process: job slots, the scan index, one store per data file, the
// table of known folders and the few pieces of shell state. Stores and slots are shared handles,
// so a job thread keeps its own after the command that started it has returned.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sys/types.h>

#include "ai/ai_cache.hpp"
#include "core/cancel.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/history_manager.hpp"
#include "scan/risk_classifier.hpp"
#include "core/settings_manager.hpp"
#include "system/startup_items.hpp"
#include "watch/watch.hpp"

namespace zembrol {

struct TrayMenu;  // owned by the shell

struct AppState {
  AppState(const std::filesystem::path& data_folder, Roots roots);

  std::filesystem::path data_folder;
  std::filesystem::path index_path;
  // Where the system-space measurement finds the system's own folders: "/" but in tests.
  std::filesystem::path system_root = "/";

  Slot overview_slot;
  Slot tree_slot;
  Slot cleanup_slot;
  Slot global_slot;
  Slot duplicates_slot;
  Slot search_slot;
  Slot archive_slot;
  Slot compression_slot;
  Slot git_slot;
  Slot cloud_slot;
  Slot system_space_slot;
  Slot watch_slot;

  std::shared_ptr<IndexCell> scan_index;
  std::shared_ptr<History> history_log;
  std::shared_ptr<SettingsStore> settings_store;
  std::shared_ptr<ai::AiCache> ai_answer_cache;
  std::shared_ptr<DiskHistory> disk_samples;
  std::shared_ptr<WatchStore> watch_store;
  std::shared_ptr<Journal> startup_log;

  mutable std::shared_mutex known_roots_lock;
  Roots known_roots;

  std::mutex preview_lock;
  std::optional<pid_t> preview_child;

  // Lock order: last_report before tray_menu, never the reverse.
  std::mutex last_report_lock;
  std::optional<WatchReport> last_report;
  std::mutex tray_menu_lock;
  std::shared_ptr<TrayMenu> tray_menu;

  std::atomic<bool> checking{false};
  // Automatic cleanups of the watch under way: the exit waits for them, so what they moved is
  // journaled and can be restored.
  std::mutex auto_clean_lock;
  std::condition_variable auto_clean_idle;
  unsigned auto_cleans = 0;
  std::atomic<bool> badge_shown{false};

  // A copy of the table of known folders taken under its read lock.
  Roots roots() const;

  // Every slot but the system-space measurement's, at exit.
  void cancel_all_jobs();
};

}  // namespace zembrol
