#pragma once
// The part of start-up that every front end shares: the data folder, the former product's data,
// the settings and the language, the known folders and the shared state.
#include <filesystem>
#include <memory>

#include "lib/app_state.hpp"

namespace zembrol {

// $XDG_DATA_HOME/com.zembrol.desktop, by default ~/.local/share/com.zembrol.desktop.
std::filesystem::path data_folder();
std::filesystem::path home_folder();

// Copies the former product's six data files that exist there and not here; returns the count.
int take_over_former_data(const std::filesystem::path& data_folder);

// Runs the shared setup steps in order and returns the state.
std::shared_ptr<AppState> setup_state();

}  // namespace zembrol
