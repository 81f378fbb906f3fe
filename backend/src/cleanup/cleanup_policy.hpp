#pragma once
// The deletion policy: whether one chosen item may be removed right now, and with which
// warnings. It runs on every item of a dry run and again right before each removal, so an item
// that changed, came to lie behind a link or became protected since it was listed is refused.
// It only reads the disk.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"
#include "scan/risk_classifier.hpp"

namespace zembrol::cleanup_policy {

// How an item is removed: moved to the Trash, or deleted for good.
enum class Action { trash, remove };
// "trash" / "delete".
const char* wire_name(Action a);
Reason read_action(const Json& v, Action& out);

// What an accepted check hands on to the removal.
struct Checked {
  struct stat st {};              // the item's own metadata (a final link not followed)
  std::filesystem::path path;     // normalised: no empty or "." components
  std::vector<std::string> warnings;
  Risk risk;
  bool is_dir = false;            // a real folder, never a link
};

// An absolute path without ".." components, without NUL and in valid UTF-8 (a name that is not
// UTF-8 can only have reached us altered, so acting on it could hit another item).
bool valid_path(std::string_view path);

// The refusal text of the first failed step, or the accepted item with its warnings, in the
// language current now. `open_app` is the program holding the item open, if any.
Result<Checked> check(std::string_view path, std::string_view fingerprint, bool permanent, const Roots& roots,
                      const std::optional<std::string>& open_app);

// Path → name of a program that holds it open.
std::map<std::string, std::string> open_files(const std::vector<std::string>& paths);

// "SUPPRIMER" while French is current, "DELETE" while English is.
std::string delete_confirmation();

// The refusal of step 3, also given when the item changes between its check and its removal.
std::string changed_text();
std::string gone_text();

}  // namespace zembrol::cleanup_policy
