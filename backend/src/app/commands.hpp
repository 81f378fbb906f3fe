#pragma once
// The command entry points: each adapts one command of the table to the module that serves it.
#include "app/dispatcher.hpp"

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

// Global cleanup: its tables and its scan.
Outcome global_categories(App&, const Args&);
Outcome global_preset(App&, const Args&);
Outcome start_global_scan(App&, const Args&);

// Background watch.
Outcome watch_status(App&, const Args&);
Outcome watch_check(App&, const Args&);
Outcome set_watch(App&, const Args&);

// Window.
Outcome app_ready(App&, const Args&);

// Tree scan and scan index.
Outcome start_tree_scan(App&, const Args&);
Outcome tree_summary(App&, const Args&);

// Journal, disk samples, history export, diagnostic report, quick look, site pages.
Outcome history(App&, const Args&);
Outcome disk_history(App&, const Args&);
Outcome export_history(App&, const Args&);
Outcome support_report(App&, const Args&);
Outcome save_support_report(App&, const Args&);
Outcome quick_look(App&, const Args&);
Outcome open_site(App&, const Args&);

// Cleanup, Trash and restore.
Reason check_item(const Json& v);
Outcome simulate_cleanup(App&, const Args&);
Outcome start_cleanup(App&, const Args&);
Outcome trash_info(App&, const Args&);
Outcome empty_trash(App&, const Args&);
Outcome trashed_items(App&, const Args&);
Outcome restore_item(App&, const Args&);

// File search and duplicate finder.
Reason check_search_spec(const Json& v);
Outcome run_search(App&, const Args&);
Outcome start_duplicates(App&, const Args&);

// Platform description.
Outcome platform_info(App&, const Args&);

// Explorer: listings, properties, large files, file manager, item sizes, locations.
Outcome list_directory(App&, const Args&);
Outcome properties(App&, const Args&);
Outcome large_files(App&, const Args&);
Outcome reveal_in_file_manager(App&, const Args&);
Outcome app_entry(App&, const Args&);
Outcome list_locations(App&, const Args&);

// Disks, system space, restore points and snapshots.
Outcome disk_overview(App&, const Args&);
Outcome open_disk_tool(App&, const Args&);
Outcome system_space(App&, const Args&);
Outcome restore_points(App&, const Args&);
Outcome delete_restore_points(App&, const Args&);
Outcome snapshot_info(App&, const Args&);
Outcome delete_snapshots(App&, const Args&);

// Storage overview.
Outcome start_overview_scan(App&, const Args&);

// Installed programs, their removal and leftovers.
Outcome list_apps(App&, const Args&);
Outcome app_leftovers(App&, const Args&);
Outcome run_uninstaller(App&, const Args&);
Outcome app_installed(App&, const Args&);

// Cloud folders: the scan and the freeing of local copies.
Reason check_free_item(const Json& v);
Outcome start_cloud_scan(App&, const Args&);
Outcome start_cloud_free(App&, const Args&);

// Startup programs and their journal.
Outcome startup_list(App&, const Args&);
Outcome startup_set(App&, const Args&);
Outcome startup_journal(App&, const Args&);
Outcome startup_open_settings(App&, const Args&);

// Compression and archiving.
Outcome archive_destinations(App&, const Args&);
Outcome start_archive(App&, const Args&);
Outcome start_compression_estimate(App&, const Args&);
Outcome start_compression(App&, const Args&);
Outcome start_in_place_compression(App&, const Args&);

// AI advisor.
Reason check_category_summary(const Json& v);
Outcome ai_presets(App&, const Args&);
Outcome ai_status(App&, const Args&);
Outcome ai_configure(App&, const Args&);
Outcome ai_test(App&, const Args&);
Outcome set_ai_consent(App&, const Args&);
Outcome set_ai_show_names(App&, const Args&);
Outcome ai_open_policy(App&, const Args&);
Outcome ai_clear_cache(App&, const Args&);
Outcome ai_preview(App&, const Args&);
Outcome ai_cached(App&, const Args&);
Outcome ai_explain(App&, const Args&);
Outcome ai_summary_preview(App&, const Args&);
Outcome ai_summarize(App&, const Args&);
Outcome ai_interpret_search(App&, const Args&);

// Developer tools: editor inventory, package caches and actions, Git project report.
Outcome ide_inventory(App&, const Args&);
Outcome tool_status(App&, const Args&);
Outcome run_dev_action(App&, const Args&);
Outcome start_git_projects(App&, const Args&);

}  // namespace zembrol::commands
