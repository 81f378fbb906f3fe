#pragma once
// Startup programs: the XDG autostart entries of the user and of the system, switched off and on
// through the user's own autostart folder only (so no switch needs an administrator), and the
// journal of those switches, startup.json.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol {

// One startup program. JSON keys in this order ("protected" for `protected_reason`).
struct StartupItem {
  std::string id;        // "folder|system|FILE" when a system folder holds FILE, else "folder|user|FILE"
  std::string name;
  std::string command;   // Exec as written
  std::string location;  // the folder of the file that is read (the user's override when there is one)
  bool system = false;   // a system folder holds it
  bool enabled = true;
  std::optional<std::string> protected_reason;
  std::optional<std::string> publisher;  // always null here
};

// One switch, as the journal keeps it. JSON keys in this order.
struct Change {
  std::uint64_t unix = 0;
  std::string id;
  std::string name;
  bool enabled = false;
};

// startup.json: the switches, newest first, at most `capacity`. One lock covers a read and a
// rewrite, so two switches never lose an entry or mix their writes.
class Journal {
 public:
  static constexpr std::size_t capacity = 200;

  explicit Journal(const std::filesystem::path& data_folder) : path_(data_folder / "startup.json") {}
  const std::filesystem::path& path() const { return path_; }

  // A missing or damaged file reads as empty.
  std::vector<Change> read() const;
  // Puts the change first and rewrites the file; a failure to write is not reported.
  void record(const Change& change) const;

 private:
  std::vector<Change> read_unlocked() const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

namespace startup_items {

Json to_json(const StartupItem& item);
Json to_json(const Change& change);
// All four keys required, others ignored.
Reason read_change(const Json& v, Change& out);

// $XDG_CONFIG_HOME/autostart.
std::filesystem::path user_folder();
// "autostart" in each $XDG_CONFIG_DIRS folder, most important first.
std::vector<std::filesystem::path> system_folders();

// The items now: one per file name, the user's file winning over the system's, Zembrol's own
// login entry left out; unprotected first, then by lower-cased name (stable).
std::vector<StartupItem> list();

// Why the item must stay on, in the current language, or nothing.
std::optional<std::string> protection(std::string_view name, std::string_view command);

// The program at the start of a command line: the text inside leading double quotes (to the end
// without a closing one), else through the first ".exe" (any case), else the first run of
// non-blank characters. Nothing is expanded or looked up.
std::string executable_of(std::string_view command_line);

// The file with Hidden set in every [Desktop Entry] group (added to the first when absent);
// turning on also sets a false X-GNOME-Autostart-enabled to true. Every other line is kept byte
// for byte.
std::string with_hidden(std::string_view file, bool hidden);

// Switches the item, journals the switch and answers the item as listed after it.
Result<StartupItem> set_enabled(const Journal& journal, const std::string& id, bool enabled);

// Opens the user's autostart folder (made first when missing) in the file manager.
Status open_settings();

}  // namespace startup_items

}  // namespace zembrol
