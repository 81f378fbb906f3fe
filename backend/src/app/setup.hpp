#pragma once
// The part of start-up that every front end shares: the data folder, the former product's data,
// the .env settings, the settings and the language, the known folders and the shared state; and
// what every front end does at exit.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace zembrol {

class App;

// $XDG_DATA_HOME/com.zembrol.desktop, by default ~/.local/share/com.zembrol.desktop.
std::filesystem::path data_folder();
std::filesystem::path home_folder();

// Copies the former product's six data files that exist there and not here; returns the count.
int take_over_former_data(const std::filesystem::path& data_folder);

// Threads of the data-parallel pool for `available` cores (nothing: unknown): one fewer than the
// cores, at least 1 and at most 8.
unsigned pool_threads_for(std::optional<unsigned> available);
// The pool size chosen at start-up.
unsigned worker_threads();

// Runs the shared setup steps in order and returns the state.
std::shared_ptr<AppState> setup_state();

// The index restorer, a start-up thread's work: returns once the saved index is loaded or refused.
void index_restorer(App& app);
// The tray's "check now": one watch check outside the schedule, its result discarded.
void watch_check_now(App& app);

// At exit: every job slot but the system-space measurement's is cleared, an automatic cleanup of
// the watch is waited for (at most 10 s) and a running preview program is terminated.
void on_exit(AppState& state);

}  // namespace zembrol
