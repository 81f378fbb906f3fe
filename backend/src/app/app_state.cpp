/*
 * Builds the process state. Each store gets its own shared handle rooted at the data folder, and
 * the scan index cell starts out empty.
 */
#include "app/app_state.hpp"

namespace zembrol {

AppState::AppState(const std::filesystem::path& folder, Roots roots)
    : data_folder(folder),
      index_path(folder / "index.bin"),
      scan_index(std::make_shared<IndexCell>()),
      history_log(std::make_shared<History>(folder)),
      settings_store(std::make_shared<SettingsStore>(folder)),
      ai_answer_cache(std::make_shared<ai::AiCache>(folder)),
      disk_samples(std::make_shared<DiskHistory>(folder)),
      watch_store(std::make_shared<WatchStore>(folder)),
      startup_log(std::make_shared<Journal>(folder)),
      known_roots(std::move(roots)) {}

// The table is copied under the shared lock, so the caller reads a stable copy while another
// thread may replace it.
Roots AppState::roots() const {
  std::shared_lock lock(known_roots_lock);
  return known_roots;
}

void AppState::cancel_all_jobs() {
  // system_space_slot is left out of this list, so that measurement is not cancelled at exit.
  for (const Slot* s : {&overview_slot, &tree_slot, &cleanup_slot, &global_slot, &duplicates_slot, &search_slot,
                        &archive_slot, &compression_slot, &git_slot, &cloud_slot, &watch_slot})
    s->cancel();
}

}  // namespace zembrol
