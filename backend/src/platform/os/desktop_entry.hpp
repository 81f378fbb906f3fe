#pragma once
// The [Desktop Entry] group of a desktop file, read as the desktop itself reads it (GLib's key
// file rules: a file those rules refuse has no entry, the last of repeated keys wins, string
// values unescaped).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zembrol::os {

struct DesktopEntry {
  std::string type;                     // Type
  std::optional<std::string> name;      // Name, trimmed; none when empty
  std::optional<std::string> name_fr;   // Name[fr], else Name; likewise
  std::optional<std::string> exec;      // Exec as written (not unescaped)
  bool hidden = false;                  // Hidden=true
  bool no_display = false;              // NoDisplay=true
  bool autostart_enabled = true;        // not X-GNOME-Autostart-enabled=false

  // Name[fr] in French when there is one, else Name.
  std::optional<std::string> display_name(bool french) const;
};

std::optional<DesktopEntry> parse_desktop_entry(std::string_view bytes);
// Reads a regular file (links followed); none when it is unreadable or not an entry.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);

}  // namespace zembrol::os
