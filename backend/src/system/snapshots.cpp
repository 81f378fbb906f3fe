/*
 * Turns snapshot listing lines into Snapshot records, builds the AppleScript that deletes
 * snapshots behind an administrator prompt, and writes both record types as JSON. info and remove
 * describe a system with no snapshot tool: info gives an empty list with only the system volume's
 * free space, and remove always fails.
 */
#include "system/snapshots.hpp"

#include <algorithm>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::snapshots {

Json to_json(const Snapshot& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["date"] = s.date;
  j["id"] = s.id;
  return j;
}

Json to_json(const SnapshotInfo& i) {
  Json j = Json::object();
  Json list = Json::array();
  for (const auto& s : i.snapshots) list.push_back(to_json(s));
  j["snapshots"] = std::move(list);
  j["containerFree"] = or_null(i.containerFree);
  j["available"] = or_null(i.available);
  j["purgeable"] = or_null(i.purgeable);
  return j;
}

// A line is kept only if, once trimmed, it begins with the prefix and its id (cut at the first
// dot) holds only digits and dashes, with exactly six characters after the last dash. For
// "com.apple.TimeMachine.2024-03-05-142233.local" the id loses ".local", and the six digits become
// 14:22:33.
std::optional<Snapshot> parse(std::string_view line) {
  static constexpr std::string_view prefix = "com.apple.TimeMachine.";
  std::string name(os::trim_unicode(line));
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string id = name.substr(prefix.size());
  if (auto dot = id.find('.'); dot != std::string::npos) id.resize(dot);
  auto dash = id.rfind('-');
  if (dash == std::string::npos || id.size() - dash - 1 != 6) return std::nullopt;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; })) return std::nullopt;
  std::string time = id.substr(dash + 1);
  std::string date = id.substr(0, dash) + " " + time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  return Snapshot{name, date, id};
}

// The ids are joined with "; " into one shell command, so a single prompt covers every deletion.
// An empty list gives an empty command.
std::string admin_script(const std::vector<std::string>& ids) {
  std::string lines;
  for (const auto& id : ids) {
    if (!lines.empty()) lines += "; ";
    lines += "/usr/bin/tmutil deletelocalsnapshots " + id;
  }
  return "do shell script \"" + lines + "\" with administrator privileges with prompt \"" +
         i18n::t("Zembrol veut supprimer des instantanés locaux Time Machine.",
                 "Zembrol wants to delete local Time Machine snapshots.") +
         "\"";
}

SnapshotInfo info() {
  SnapshotInfo i;
  if (auto space = platform::disk_space(platform::system_volume())) i.available = space->available;
  return i;
}

Result<restore_points::DeleteResult> remove(const std::vector<std::string>&) {
  // Nothing is ever listed here, so no requested id can be.
  return fail(i18n::t("Ces instantanés n'existent plus.", "These snapshots no longer exist."));
}

}  // namespace zembrol::snapshots
