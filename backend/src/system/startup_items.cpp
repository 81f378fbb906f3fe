/*
 * Lists the XDG autostart entries of the user's folder and the system folders, and switches them
 * by writing only into the user's folder. list merges file names across the folders and reads each
 * entry from the user's copy when there is one, else from the first system folder that holds it.
 * set_enabled finds the item through list and has switch_item write or delete the user's file
 * using with_hidden. It then lists again and records the result in the Journal. The Journal reads
 * and rewrites the whole of startup.json under its mutex at each record.
 */
#include "system/startup_items.hpp"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "core/i18n.hpp"
#include "platform/os/desktop_entry.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "core/clock.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace {

// Zembrol's own login entry is left out of the list, so it cannot be switched from here.
constexpr std::string_view own_entry = "com.zembrol.desktop.desktop";
constexpr std::string_view suffix = ".desktop";

// The *.desktop names of a folder that are regular files (links followed), in byte order.
std::vector<std::string> desktop_files(const fs::path& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    // A name no longer than the suffix, such as ".desktop" itself, has no stem and is skipped.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    if (os::is_regular_file(folder / d->d_name)) out.emplace_back(name);
  }
  ::closedir(dir);
  // readdir returns names in no defined order, so sorting gives list and its callers a stable
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (text.find(n) != std::string::npos) return true;
  return false;
}

// A system folder holding the file, most important first.
std::optional<fs::path> system_folder_of(const std::string& file) {
  // The first folder in system_folders order that holds a regular file of this name wins, which is
  // the same folder list reads the entry from.
  for (const auto& f : startup_items::system_folders())
    if (os::is_regular_file(f / file)) return f;
  return std::nullopt;
}

struct Id {
  std::string scope;
  std::string file;
};

// "folder|{user|system}|{file}" with a plain file name; anything else is no item of ours.
std::optional<Id> parse_id(std::string_view id) {
  // For "folder|system|foo.desktop" the scope is "system" and the file is "foo.desktop". The file
  // is everything after the second bar, so any later bar stays in it.
  auto a = id.find('|');
  if (a == std::string_view::npos || id.substr(0, a) != "folder") return std::nullopt;
  auto b = id.find('|', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  Id out{std::string(id.substr(a + 1, b - a - 1)), std::string(id.substr(b + 1))};
  if (out.scope != "user" && out.scope != "system") return std::nullopt;
  // Rejecting ".", ".." and any slash keeps the name inside the user's autostart folder once it is
  // joined to it.
  if (out.file.empty() || out.file == "." || out.file == ".." || out.file.find('/') != std::string::npos)
    return std::nullopt;
  return out;
}

// Writes what turns the item on or off, in the user's folder only.
Status switch_item(const Id& id, bool enabled) {
  // The user's file is read first because both scopes edit it whenever it exists.
  const fs::path user = startup_items::user_folder() / id.file;
  std::optional<std::string> user_bytes;
  if (os::is_regular_file(user)) {
    auto r = os::read_file(user);
    if (!r) return fail(r.error());
    user_bytes = std::move(*r);
  }
  if (id.scope == "user") {
    // A user-scope item lives only in the user's folder, so without that file there is nothing to
    // edit.
    if (!user_bytes) return fail(os::error_text(ENOENT));
    return os::write_file_atomic(user, startup_items::with_hidden(*user_bytes, !enabled));
  }

  auto folder = system_folder_of(id.file);
  if (!folder) return fail(os::error_text(ENOENT));
  auto system_bytes = os::read_file(*folder / id.file);
  if (!system_bytes) return fail(system_bytes.error());
  // A user file already there is the user's own override: it is edited, never replaced.
  const std::string& base = user_bytes ? *user_bytes : *system_bytes;
  // Turning on a system item deletes the user file instead of writing Hidden=false when two things
  // hold: the user file is exactly the hiding copy of the system file, and the system file is
  // itself on. The system entry then applies again, unchanged.
  if (enabled && user_bytes && *user_bytes == startup_items::with_hidden(*system_bytes, true)) {
    auto original = os::parse_desktop_entry(*system_bytes);
    if (original && !original->hidden && original->autostart_enabled) {
      if (::unlink(user.c_str()) != 0) return fail(os::error_text(errno));
      return ok();
    }
  }
  // Otherwise the user's file, or else a copy of the system file, is written into the user's
  // folder with Hidden set. The system file is never written.
  return os::write_file_atomic(user, startup_items::with_hidden(base, !enabled));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Journal

std::vector<Change> Journal::read_unlocked() const {
  // Callers hold mutex_. A missing or unparsable file, or a top level that is not an array, gives
  // an empty list. One entry that read_change rejects empties the whole result rather than being
  // dropped alone.
  std::vector<Change> out;
  auto text = os::read_file(path_);
  if (!text) return out;
  auto parsed = parse_json(*text, true);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& v : *parsed) {
    Change c;
    if (startup_items::read_change(v, c)) return {};
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Change> Journal::read() const {
  std::lock_guard lock(mutex_);
  return read_unlocked();
}

void Journal::record(const Change& change) const {
  std::lock_guard lock(mutex_);
  // Reading and rewriting under one lock keeps a concurrent record from writing a list that lacks
  // this change.
  auto changes = read_unlocked();
  changes.insert(changes.begin(), change);
  // The new change sits at index 0, so truncating drops the oldest entries. With 200 already
  // stored, the list grows to 201 and the oldest one is cut.
  if (changes.size() > capacity) changes.resize(capacity);
  Json all = Json::array();
  for (const auto& c : changes) all.push_back(startup_items::to_json(c));
  (void)os::write_file_atomic(path_, all.dump(2));
}

namespace startup_items {

Json to_json(const StartupItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["name"] = item.name;
  j["command"] = item.command;
  j["location"] = item.location;
  j["system"] = item.system;
  j["enabled"] = item.enabled;
  j["protected"] = or_null(item.protected_reason);
  j["publisher"] = or_null(item.publisher);
  return j;
}

Json to_json(const Change& c) {
  Json j = Json::object();
  j["unix"] = c.unix;
  j["id"] = c.id;
  j["name"] = c.name;
  j["enabled"] = c.enabled;
  return j;
}

// Every key is checked for presence before any value is read, so a missing key is reported ahead
// of a wrong type. The first failing reader's reason is returned, and out may then be partly
// filled.
Reason read_change(const Json& v, Change& out) {
  if (!v.is_object()) return invalid_type(v, "struct Change");
  for (const char* key : {"unix", "id", "name", "enabled"})
    if (!v.contains(key)) return std::string("missing field `") + key + "`";
  if (auto r = read_u64(v["unix"], out.unix)) return r;
  if (auto r = read_text(v["id"], out.id)) return r;
  if (auto r = read_text(v["name"], out.name)) return r;
  return read_bool(v["enabled"], out.enabled);
}

fs::path user_folder() { return platform::xdg_home(platform::XdgHome::config) / "autostart"; }

std::vector<fs::path> system_folders() {
  std::vector<fs::path> out;
  // The order follows xdg_dirs, and system_folder_of relies on it to decide which copy wins.
  for (const auto& d : platform::xdg_dirs(platform::XdgDirs::config)) out.push_back(d / "autostart");
  return out;
}

std::optional<std::string> protection(std::string_view name, std::string_view command) {
  // Name and command are lower-cased and joined with a space, and each needle is matched as a
  // substring. A needle anywhere in either therefore counts: a command under /usr/lib/ marks the
  // item as a system component.
  const std::string text = os::lower(std::string(name) + " " + std::string(command));
  // Security is checked first, then hardware, then system, so an item matching several groups gets
  // the first reason.
  if (contains_any(text, {"securityhealth", "windows defender", "windowsdefender", "msmpeng", "bitlocker", "avast",
                          "avg", "norton", "symantec", "kaspersky", "eset", "bitdefender", "mcafee", "sophos",
                          "malwarebytes", "trend micro", "f-secure", "crowdstrike", "sentinelone", "veracrypt",
                          "little snitch", "littlesnitch", "lulu", "objective-see", "clamav"}))
    return i18n::t("Sécurité ou chiffrement : à laisser actif.", "Security or encryption: leave it on.");
  if (contains_any(text, {"realtek", "rtkaud", "rthdvcpl", "synaptics", "elantech", "etdctrl", "igfx", "waves maxx",
                          "dolby"}))
    return i18n::t("Pilote de matériel : à laisser actif.", "Hardware driver: leave it on.");
  if (contains_any(text, {"/usr/libexec/", "/usr/lib/"}) || os::lower(name).starts_with("com.apple."))
    return i18n::t("Composant du système : à laisser actif.", "System component: leave it on.");
  return std::nullopt;
}

std::string executable_of(std::string_view command_line) {
  std::string_view s = os::trim_unicode(command_line);
  if (s.empty()) return {};
  // A leading quote yields the text up to the next quote. With no closing quote, find gives npos
  // and the whole rest is returned. A command such as "/opt/my app/run" --x (with the quotes)
  // gives /opt/my app/run.
  if (s.front() == '"') {
    std::string_view rest = s.substr(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // ".exe" compared without regard to ASCII case.
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    // OR-ing 0x20 lower-cases ASCII letters, so C:\Apps\Tool.EXE --x stops right after EXE. The
    // loop bound keeps s[i + 3] in range.
    if (s[i] == '.' && (s[i + 1] | 0x20) == 'e' && (s[i + 2] | 0x20) == 'x' && (s[i + 3] | 0x20) == 'e')
      return std::string(s.substr(0, i + 4));
  }
  // `s` ends in a non-blank character, so trimming one of its tails only removes leading blanks.
  auto blank_at = [&s](std::size_t i) { return os::trim_unicode(s.substr(i)).size() != s.size() - i; };
  // end advances by whole UTF-8 sequences, stepping by the length the lead byte claims, so a
  // multi-byte blank is tested at its start. For /usr/bin/foo --bar it stops at the space and
  // gives /usr/bin/foo.
  std::size_t end = 0;
  while (end < s.size() && !blank_at(end)) {
    unsigned char lead = static_cast<unsigned char>(s[end]);
    end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // A lead byte claiming more bytes than remain can push end past the string, so it is clamped.
  return std::string(s.substr(0, std::min(end, s.size())));
}

std::string with_hidden(std::string_view file, bool hidden) {
  struct Line {
    std::string_view body;
    std::string_view end;  // "\n", "\r\n", or empty for a last line without one
  };
  std::vector<Line> lines;
  // Each line keeps its own ending, so untouched lines, including mixed \r\n and \n, are written
  // back byte for byte.
  for (std::string_view rest = file; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view whole = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    std::size_t end = whole.ends_with("\r\n") ? 2 : whole.ends_with('\n') ? 1 : 0;
    lines.push_back({whole.substr(0, whole.size() - end), whole.substr(whole.size() - end)});
    rest.remove_prefix(whole.size());
  }
  // Only spaces and tabs count as padding around headers and keys.
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  // Whether X-GNOME-Autostart-enabled is false is decided as the desktop reads it.
  auto entry = os::parse_desktop_entry(file);
  // The GNOME key is rewritten only when turning on and the parsed entry reports autostart
  // disabled. Turning off leaves it as written.
  const bool fix_gnome = !hidden && entry && !entry->autostart_enabled;
  const std::string hidden_line = std::string("Hidden=") + (hidden ? "true" : "false");

  // Holds the new text of a line by index, or nothing for a line kept as it is.
  std::vector<std::optional<std::string>> replaced(lines.size());
  bool in_entry = false, in_first = false, seen_entry = false, found = false;
  std::optional<std::size_t> insert_after;  // the last key line of the first entry group, or its header
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i].body);
    if (!t.empty() && t.front() == '[') {
      // Every [Desktop Entry] group is edited, but only the first can receive an inserted Hidden
      // line. Keys of any other group are skipped.
      in_entry = t == "[Desktop Entry]";
      in_first = in_entry && !seen_entry;
      // The header itself is the insertion point for a first group that has no key lines.
      if (in_first) insert_after = i;
      seen_entry = seen_entry || in_entry;
      continue;
    }
    // Comments, blank lines and lines without '=' are never keys and never move the insertion
    // point.
    if (!in_entry || t.empty() || t.front() == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    if (in_first) insert_after = i;
    std::string_view key = trim(t.substr(0, eq));
    if (key == "Hidden") {
      replaced[i] = hidden_line;
      found = true;
    } else if (key == "X-GNOME-Autostart-enabled" && fix_gnome) {
      replaced[i] = "X-GNOME-Autostart-enabled=true";
    }
  }

  std::string out;
  // Room for the original, one inserted line and its line ending.
  out.reserve(file.size() + hidden_line.size() + 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += replaced[i] ? std::string_view(*replaced[i]) : lines[i].body;
    const std::string_view end = lines[i].end;
    // A line is added only when no Hidden key existed in any entry group. For "[Desktop
    // Entry]\nName=A\nExec=a" with hidden true, the output ends "Exec=a\nHidden=true", still
    // without a final line feed.
    if (!found && insert_after == i) {
      // A last line without a line feed keeps the file without a final one.
      out += end.empty() ? std::string_view("\n") : end;
      out += hidden_line;
    }
    out += end;
  }
  return out;
}

std::vector<StartupItem> list() {
  const fs::path user = user_folder();
  const auto systems = system_folders();
  // A std::map keeps one entry per file name in byte order. emplace leaves the user's names at
  // false, and any system hit then sets true.
  std::map<std::string, bool> names;  // file name → held by a system folder
  for (const auto& f : desktop_files(user)) names.emplace(f, false);
  for (const auto& folder : systems)
    for (const auto& f : desktop_files(folder)) names[f] = true;

  const bool french = !i18n::en();
  std::vector<StartupItem> items;
  for (const auto& [file, in_system] : names) {
    if (file == own_entry) continue;
    fs::path folder = user;
    // The user's copy wins when it is a regular file. Otherwise the first system folder holding
    // the file is read, and a name now found in no folder is skipped.
    if (!os::is_regular_file(user / file)) {
      auto s = system_folder_of(file);
      if (!s) continue;
      folder = *s;
    }
    auto entry = os::read_desktop_entry(folder / file);
    // Entries that fail to read, or whose Type is not Application, are left out.
    if (!entry || entry->type != "Application") continue;
    StartupItem item;
    // A file name that is not UTF-8 is shown with U+FFFD; switching it then finds no such file.
    item.id = os::utf8_lossy(std::string("folder|") + (in_system ? "system|" : "user|") + file);
    // Without a display name, the file name minus ".desktop" is shown. desktop_files only yields
    // names that carry that suffix.
    item.name = os::utf8_lossy(entry->display_name(french).value_or(file.substr(0, file.size() - suffix.size())));
    item.command = os::utf8_lossy(entry->exec.value_or(""));
    item.location = os::utf8_lossy(folder.native());
    item.system = in_system;
    // An item counts as on only when the entry is not hidden and autostart_enabled holds.
    item.enabled = !entry->hidden && entry->autostart_enabled;
    item.protected_reason = protection(item.name, item.command);
    items.push_back(std::move(item));
  }
  // Unprotected items sort before protected ones, then by lower-cased name. The stable sort keeps
  // map order for names that compare equal.
  std::stable_sort(items.begin(), items.end(), [](const StartupItem& a, const StartupItem& b) {
    if (a.protected_reason.has_value() != b.protected_reason.has_value()) return !a.protected_reason.has_value();
    return os::lower(a.name) < os::lower(b.name);
  });
  return items;
}

Result<StartupItem> set_enabled(const Journal& journal, const std::string& id, bool enabled) {
  // find lists everything afresh and matches the id exactly, so an id from an earlier listing
  // whose file is gone is caught here.
  auto find = [&id]() -> std::optional<StartupItem> {
    for (auto& item : list())
      if (item.id == id) return item;
    return std::nullopt;
  };
  auto item = find();
  if (!item) return fail(i18n::t("Élément introuvable : actualisez la liste.", "Item not found: refresh the list."));
  // Only turning off is refused for a protected item; turning one on goes through.
  if (!enabled && item->protected_reason)
    return fail(i18n::t("Cet élément est protégé : il ne peut pas être désactivé ici.",
                        "This item is protected: it cannot be turned off here."));
  // When the item is already in the asked state nothing is written, but the change is still
  // journaled below.
  if (enabled != item->enabled) {
    auto parsed = parse_id(id);
    if (!parsed) return fail(i18n::t("Élément inconnu.", "Unknown item."));
    if (auto s = switch_item(*parsed, enabled); !s) return fail(s.error());
  }
  // The answer is read back from disk, so the caller gets the state as list reports it, not as it
  // was requested.
  auto after = find();
  if (!after)
    return fail(i18n::t("Élément introuvable après le changement.", "Item not found after the change."));
  journal.record(Change{unix_seconds(), after->id, after->name, after->enabled});
  return *after;
}

Status open_settings() {
  const fs::path folder = user_folder();
  // A failure to create the folder is returned before any open is tried.
  if (auto s = os::create_folders(folder); !s) return s;
  return platform::open_url(folder.string());
}

}  // namespace startup_items

}  // namespace zembrol
