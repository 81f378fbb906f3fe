#pragma once
// The command entry points: each adapts one command of the table to the module that serves it.
#include "lib/dispatcher.hpp"

namespace zembrol::commands {

// Answers the "not available yet" text; stands for a command whose feature is not built.
Outcome unavailable(App&, const Args&);

// Record decoders used to refuse bad arguments before a command runs.
Reason check_settings(const Json& v);
Reason check_global_config(const Json& v);
Reason check_watch_settings(const Json& v);

// Settings, language, profile.
Outcome get_settings(App&, const Args&);
Outcome save_settings(App&, const Args&);
Outcome set_exclusions(App&, const Args&);
Outcome get_language(App&, const Args&);
Outcome set_language(App&, const Args&);
Outcome get_profile(App&, const Args&);
Outcome set_profile(App&, const Args&);

// Global cleanup tables.
Outcome global_categories(App&, const Args&);
Outcome global_preset(App&, const Args&);

// Window.
Outcome app_ready(App&, const Args&);

// Scan index.
Outcome tree_summary(App&, const Args&);

}  // namespace zembrol::commands
