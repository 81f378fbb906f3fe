/*
 * Reads the Desktop Entry group of a desktop file through GLib's key-file parser. The text and
 * flag helpers turn GLib's allocated values and errors into optionals; parse_desktop_entry fills a
 * DesktopEntry, with the defaults of a missing key, and read_desktop_entry reads the file first.
 * display_name then picks the French or the plain name.
 */
#include "platform/os/desktop_entry.hpp"

#include <glib.h>

#include "platform/os/files.hpp"
#include "platform/os/text.hpp"

namespace zembrol::os {

namespace {

constexpr const char* group = "Desktop Entry";

// A missing key and a value that is empty after trimming both give none; `raw` keeps escapes as
// written, which is how Exec is kept.
std::optional<std::string> text(GKeyFile* kf, const char* key, bool raw) {
  GError* error = nullptr;
  gchar* v = raw ? g_key_file_get_value(kf, group, key, &error) : g_key_file_get_string(kf, group, key, &error);
  if (error) g_error_free(error);
  if (!v) return std::nullopt;
  std::string out(trim_unicode(v));
  g_free(v);
  if (out.empty()) return std::nullopt;
  return out;
}

// A missing key or a value that is not a boolean gives none, so the caller's default applies.
std::optional<bool> flag(GKeyFile* kf, const char* key) {
  GError* error = nullptr;
  gboolean v = g_key_file_get_boolean(kf, group, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return v != FALSE;
}

}  // namespace

std::optional<std::string> DesktopEntry::display_name(bool french) const {
  // name_fr already falls back to Name, so it can be none only when Name is too.
  if (french && name_fr) return name_fr;
  return name;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view bytes) {
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  std::optional<DesktopEntry> out;
  // A file GLib refuses, or one without the group, gives none; KEEP_TRANSLATIONS keeps the
  // Name[fr] key for the locale lookup below.
  if (g_key_file_load_from_data(kf, bytes.data(), bytes.size(), G_KEY_FILE_KEEP_TRANSLATIONS, &error) &&
      g_key_file_has_group(kf, group)) {
    DesktopEntry e;
    e.type = text(kf, "Type", false).value_or("");
    e.name = text(kf, "Name", false);
    if (gchar* v = g_key_file_get_locale_string(kf, group, "Name", "fr", nullptr)) {
      // Name[fr], or Name when there is no French one.
      std::string fr(trim_unicode(v));
      g_free(v);
      if (!fr.empty()) e.name_fr = std::move(fr);
    }
    e.exec = text(kf, "Exec", true);
    e.hidden = flag(kf, "Hidden").value_or(false);
    e.no_display = flag(kf, "NoDisplay").value_or(false);
    // Unlike the other flags, this one counts as enabled when absent or unreadable.
    e.autostart_enabled = flag(kf, "X-GNOME-Autostart-enabled").value_or(true);
    out = std::move(e);
  }
  if (error) g_error_free(error);
  g_key_file_free(kf);
  return out;
}

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file) {
  // Only a regular file is read: a FIFO of that name would block the reader.
  if (!os::is_regular_file(file)) return std::nullopt;
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  return parse_desktop_entry(*bytes);
}

}  // namespace zembrol::os
