// Listing records, the names a program is searched by, and its leftovers.
#include "system/app_uninstaller.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/text.hpp"

namespace zembrol::app_uninstaller {

namespace fs = std::filesystem;

namespace {

// Only the six ASCII whitespace bytes count as blanks; any other byte, including a multi-byte
// UTF-8 space, stays part of a word.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits at runs of blanks and drops the empty pieces between them, so "  Foo  Bar 2.0 " gives
// {"Foo", "Bar", "2.0"} and an all-blank string gives nothing.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// Rebuilds a name from words with exactly one space between them; no parts give an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Only the letters A to Z are folded.
bool equal_ascii_ci(std::string_view a, std::string_view b) {
  // Lengths are compared in bytes first, so strings that differ only in the case of non-ASCII
  // letters never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "été" is 5 bytes but 3
// characters.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// An optional leading 'v', then only digits and dots: "v1.2" and "2024" match, while "v" alone and
// "1.2b" do not.
bool version_token(std::string_view w) {
  if (!w.empty() && w.front() == 'v') w.remove_prefix(1);
  if (w.empty()) return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Compared after lower-casing, so "X64" matches; the three dashes are whole words, as left between
// a name and its version.
bool tail_word(const std::string& word) {
  const std::string w = os::lower(word);
  for (const char* t : {"-", "–", "—", "x64", "x86", "64-bit", "32-bit"})
    if (w == t) return true;
  return version_token(w);
}

// Legal-form words, lower-cased, in their forms with and without a trailing dot.
bool company_suffix(const std::string& word) {
  const std::string w = os::lower(word);
  for (const char* s : {"sa", "ag", "bv", "inc", "llc", "ltd", "sas", "co.", "inc.", "ltd.", "corp", "gmbh", "s.a.",
                        "b.v.", "corp.", "limited", "corporation"})
    if (w == s) return true;
  return false;
}

// Every entry of the folder named like `name` ignoring ASCII case, in byte order: Linux names
// are case-sensitive, so "GIMP" and "gimp" may both be there, and listing order means nothing.
std::vector<fs::path> children(const fs::path& folder, std::string_view name) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened yields no matches, not an error.
  if (!dir) return {};
  while (const dirent* d = ::readdir(dir)) {
    std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    // The name is compared through its lossy UTF-8 form, but the raw bytes are kept so the joined
    // path still names the real entry.
    if (equal_ascii_ci(os::utf8_lossy(n), name)) found.emplace_back(n);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (const auto& f : found) out.push_back(folder / f);
  return out;
}

// A place found for the program; `recommended` is set only for matches on the install folder or
// inside a publisher's folder.
struct Candidate {
  fs::path path;
  std::string label;
  bool recommended = false;
};

// The last component is never followed as a link and never triggers an automount; true only when
// statx succeeds.
bool read_meta(const fs::path& p, struct statx& m) {
  return ::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &m) == 0;
}

std::vector<Leftover> measured(const std::vector<Candidate>& candidates, const ScanIndex* index, const Roots& roots) {
  std::vector<Leftover> out;
  for (const auto& c : candidates) {
    struct statx m;
    // A candidate gone since it was found is dropped.
    if (!read_meta(c.path, m)) continue;
    Leftover l;
    l.entry = storage_analyzer::entry_for(c.path, m, index, roots);
    // A size not known to the index is measured by a full walk that cannot be cancelled.
    if (!l.entry.allocated)
      if (auto size = storage_analyzer::measure_size(c.path, Cancel::never())) l.entry.allocated = size->bytes;
    // A candidate for which os::strictly_inside holds with any sensitive root is never
    // recommended, whatever its search found; its note warns instead.
    bool holds_protected = std::any_of(roots.sensitive.begin(), roots.sensitive.end(),
                                       [&](const fs::path& s) { return os::strictly_inside(s, c.path); });
    if (holds_protected) {
      l.note = c.label + i18n::t(" · contient des données protégées", " · contains protected data");
    } else if (c.recommended) {
      l.note = c.label;
      l.recommended = true;
    } else {
      l.note = c.label + i18n::t(" · trouvé par le nom, à vérifier", " · found by name, check it");
    }
    out.push_back(std::move(l));
  }
  // Known sizes first, largest first; unknown sizes last. The sort is stable, so equal sizes keep
  // their discovery order.
  std::stable_sort(out.begin(), out.end(), [](const Leftover& a, const Leftover& b) {
    if (a.entry.allocated.has_value() != b.entry.allocated.has_value()) return a.entry.allocated.has_value();
    return a.entry.allocated.value_or(0) > b.entry.allocated.value_or(0);
  });
  return out;
}

}  // namespace

Json to_json(const AppInfo& app) {
  Json j = Json::object();
  j["name"] = app.name;
  j["key"] = app.key;
  j["path"] = app.path;
  j["bundleId"] = nullptr;
  j["publisher"] = or_null(app.publisher);
  j["version"] = or_null(app.version);
  j["apple"] = false;
  j["running"] = app.running;
  j["allocated"] = or_null(app.allocated);
  j["uninstaller"] = true;
  return j;
}

Json to_json(const Leftover& l) {
  Json j = Json::object();
  storage_analyzer::put_entry(j, l.entry);
  j["note"] = l.note;
  j["recommended"] = l.recommended;
  return j;
}

std::vector<AppInfo> listed(std::vector<Registered> programs, const Running& now) {
  std::vector<Registered> kept;
  // Keeps the first of each name and version pair; two programs without a version count as the
  // same version.
  for (auto& p : programs) {
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const Registered& k) { return k.name == p.name && k.version == p.version; });
    if (!seen) kept.push_back(std::move(p));
  }
  // Sized up front so each parallel iteration writes only its own slot and needs no lock.
  std::vector<AppInfo> out(kept.size());
  tbb::parallel_for(std::size_t{0}, kept.size(), [&](std::size_t i) {
    const Registered& r = kept[i];
    AppInfo& a = out[i];
    a.name = r.name;
    a.key = r.key;
    a.path = r.location;
    a.publisher = r.publisher;
    a.version = r.version;
    a.running = is_running(r, now);
    // A declared size wins even when it is 0; a failed measurement takes the bytes of a default
    // Measure, and an unmeasurable program keeps no size.
    if (r.declared_size) a.allocated = r.declared_size;
    else if (r.measurable && !r.location.empty())
      a.allocated = storage_analyzer::measure_size(r.location, Cancel::never()).value_or(Measure{}).bytes;
  });
  // Equal lower-cased names keep their order after the dedupe.
  std::stable_sort(out.begin(), out.end(),
                   [](const AppInfo& a, const AppInfo& b) { return os::lower(a.name) < os::lower(b.name); });
  return out;
}

bool usable(std::string_view name) {
  // Counted in characters, not bytes: "Go" is refused, "Öl" too, while "GIMP" passes.
  if (characters(name) < 3) return false;
  const std::string lower = os::lower(name);
  // Whole names only, compared lower-cased: "google" is refused but "Google Chrome" passes.
  for (const char* g : {"google", "caches", "update", "windows", "appdata", "roaming", "microsoft", "temp", "apps",
                        "logs", "data", "programs", "packages", "locallow", "software", "common files",
                        "program files", "program files (x86)", "local", "users", "cache", "tools", "application",
                        "bin", "app", "crashdumps"})
    if (lower == g) return false;
  return true;
}

std::optional<std::string> install_folder(std::string_view path) {
  std::string_view p = os::trim_unicode(path);
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  std::vector<std::string_view> pieces;
  // Empty pieces from a leading slash or from "//" are dropped.
  for (std::size_t i = 0; i < p.size();) {
    std::size_t slash = p.find('/', i);
    std::string_view piece = p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  // Walks from the last piece, skipping layout names; the first other piece decides alone.
  // "/opt/Foo/bin" gives "Foo", while "/opt/tools/bin" gives none because "tools" is generic.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    const std::string lower = os::lower(*it);
    if (lower == "application" || lower == "current" || lower == "program" || lower == "bin" || lower == "app")
      continue;
    if (usable(*it)) return std::string(*it);
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> dedup(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (!usable(n)) continue;
    // The first spelling seen is kept: {"Foo", "foo"} gives {"Foo"}.
    if (std::none_of(out.begin(), out.end(), [&](const std::string& k) { return equal_ascii_ci(k, n); }))
      out.push_back(n);
  }
  return out;
}

std::vector<std::string> display_names(std::string_view name) {
  std::string outside;
  int depth = 0;
  // Bracketed text and the brackets themselves are dropped, counting nesting; a stray closing
  // bracket is ignored, and an unclosed one hides the rest of the name.
  for (char c : name) {
    if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') depth = depth > 0 ? depth - 1 : 0;
    else if (depth == 0) outside += c;
  }
  auto w = words(outside);
  while (!w.empty() && tail_word(w.back())) w.pop_back();
  // The whole trimmed name is kept second; dedup drops it when it equals the shortened name
  // ignoring case.
  return dedup({joined(w), std::string(os::trim_unicode(name))});
}

std::vector<std::string> publisher_names(const std::optional<std::string>& publisher) {
  if (!publisher) return {};
  std::string_view whole = *publisher;
  // Only the part before the first comma is split.
  auto w = words(whole.substr(0, whole.find(',')));
  while (w.size() > 1 && company_suffix(w.back())) w.pop_back();
  // "Acme Widgets Ltd., London" gives the whole string, "Acme Widgets", then "Acme".
  std::vector<std::string> names = {std::string(os::trim_unicode(whole)), joined(w)};
  if (!w.empty()) names.push_back(w.front());
  return dedup(names);
}

std::vector<Leftover> leftovers(std::string_view name, const std::optional<std::string>& publisher,
                                std::string_view install_path, const ScanIndex* index, const Roots& roots) {
  // Without a home folder every place below would be relative: nothing is searched.
  if (roots.home.empty()) return {};
  std::vector<std::string> folder_names;
  // At most one install-folder name, and only a usable one.
  if (auto f = install_folder(install_path)) folder_names = dedup({*f});
  std::vector<std::string> names;
  // A display name equal to the install-folder name is searched only as the latter, whose matches
  // are recommended.
  for (auto& n : display_names(name))
    if (std::none_of(folder_names.begin(), folder_names.end(), [&](const std::string& f) { return equal_ascii_ci(f, n); }))
      names.push_back(std::move(n));
  const auto publishers = publisher_names(publisher);

  std::vector<Candidate> candidates;
  auto add = [&](const fs::path& p, const std::string& label, bool recommended) {
    struct statx m;
    // A first match on a path keeps its label and recommendation, so the order of the searches
    // below decides which note a path gets.
    if (!read_meta(p, m)) return;
    if (std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.path == p; })) return;
    candidates.push_back({p, label, recommended});
  };

  std::string_view install = os::trim_unicode(install_path);
  while (!install.empty() && install.front() == '"') install.remove_prefix(1);
  while (!install.empty() && install.back() == '"') install.remove_suffix(1);
  if (!install.empty()) {
    std::error_code ec;
    // canonical resolves links and fails on a missing path; a failure adds nothing.
    fs::path canonical = fs::canonical(fs::path(std::string(install)), ec);
    // The install folder is offered only when paths::starts_with places its resolved path under
    // the home folder.
    if (!ec && paths::starts_with(canonical, roots.home))
      add(canonical, i18n::t("Dossier du programme", "Program folder"), true);
  }

  const std::string settings = i18n::t("Données et réglages", "Data and settings");
  const std::string local = i18n::t("Données locales et caches", "Local data and caches");
  const std::string app_data = i18n::t("Données de l'application", "App data");
  // The XDG config, data and cache homes, and the per-app folders of Flatpak and snap in the home
  // folder.
  const std::pair<fs::path, std::string> places[] = {
      {platform::xdg_home(platform::XdgHome::config), settings},
      {platform::xdg_home(platform::XdgHome::data), local},
      {platform::xdg_home(platform::XdgHome::cache), local},
      {roots.home / ".var/app", app_data},
      {roots.home / "snap", app_data},
  };
  // In each place: install-folder matches, then matches inside publisher folders (both
  // recommended), then display-name matches, which are not.
  for (const auto& [place, label] : places) {
    for (const auto& n : folder_names)
      for (const auto& c : children(place, n)) add(c, label, true);
    for (const auto& p : publishers)
      for (const auto& folder : children(place, p)) {
        for (const auto& n : folder_names)
          for (const auto& c : children(folder, n)) add(c, label, true);
        for (const auto& n : names)
          for (const auto& c : children(folder, n)) add(c, label, true);
      }
    for (const auto& n : names)
      for (const auto& c : children(place, n)) add(c, label, false);
  }
  // Each candidate's metadata is read again here, so one removed meanwhile is left out.
  return measured(candidates, index, roots);
}

}  // namespace zembrol::app_uninstaller
