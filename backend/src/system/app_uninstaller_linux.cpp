// The Linux sources of installed programs, their running check and their removal. Every tool is
// run as an argument vector through the process runner, never through a shell.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sys/stat.h>

#include "core/i18n.hpp"
#include "platform/os/desktop_entry.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "system/app_uninstaller.hpp"
#include "system/startup_items.hpp"

namespace zembrol::app_uninstaller {

namespace fs = std::filesystem;

// dpkg-query output format: one line per package with six tab-separated fields, namely the binary
// package name (architecture-qualified where dpkg qualifies it), the plain package name, the
// status abbreviation, version, installed size and maintainer. parse_packages reads them back by
// position, so the two must change together.
const char* const status_format =
    "${binary:Package}\t${Package}\t${db:Status-Abbrev}\t${Version}\t${Installed-Size}\t${Maintainer}\n";

namespace {

// Prefix that marks a file as a menu entry for both read_debian and package_program. The trailing
// slash stops a folder whose name merely begins with the same letters from matching.
constexpr std::string_view menu_folder = "/usr/share/applications/";

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty last line,
// but empty lines in the middle are kept: "a\r\n\nb\n" gives "a", "", "b". The views point into
// the input, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Keeps empty fields and always returns at least one element: split("a..b", '.') gives "a", "",
// "b", and an empty input gives one empty view.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Runs of spaces and tabs count as one separator and never produce an empty field, which suits
// column-aligned tool output.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Turns a blank or whitespace-only column into an absent value rather than an empty string.
std::optional<std::string> present(std::string_view s) {
  s = os::trim_unicode(s);
  if (s.empty()) return std::nullopt;
  return os::utf8_lossy(s);
}

// Only ASCII lowercase letters and digits pass; the name rules below share it.
bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The output of a tool that ran, whatever its exit: dpkg-query ends with 1 when one of several
// patterns or packages matches nothing, after printing what the others matched.
std::optional<std::string> output_of(std::vector<std::string> argv, bool need_success) {
  platform::RunSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.capture_stderr = false;
  auto r = platform::run(spec);
  // Failing to start, timing out or dying by a signal yields nothing whatever need_success says;
  // need_success only adds the zero-exit requirement. stderr is not captured.
  if (!r || r->timed_out || r->signal != 0) return std::nullopt;
  if (need_success && r->exit_code != 0) return std::nullopt;
  return std::move(r->out);
}

std::vector<std::string> flatpak_list_argv() {
  // The column order must match the field positions parse_flatpak_list reads: installation,
  // application id, name, version.
  return {"flatpak", "list", "--app", "--columns=installation,application,name,version"};
}

std::vector<Registered> read_flatpaks() {
  // Any failure of the tool, including flatpak not being installed, yields an empty list rather
  // than an error. The user data home locates per-user installs.
  auto out = output_of(flatpak_list_argv(), true);
  if (!out) return {};
  return parse_flatpak_list(*out, platform::xdg_home(platform::XdgHome::data));
}

std::vector<Registered> read_snaps() {
  // ASCII output keeps the publisher's mark as the trailing '*' that parse_snap_list strips.
  auto out = output_of({"snap", "list", "--unicode=never"}, true);
  if (!out) return {};
  return parse_snap_list(*out);
}

std::vector<Package> read_packages(const std::vector<std::string>& names) {
  // Returning early matters: dpkg-query -W with no names would list every installed package. The
  // exit code is ignored because unknown names make it end with 1.
  if (names.empty()) return {};
  std::vector<std::string> argv = {"dpkg-query", "-W", std::string("-f=") + status_format};
  argv.insert(argv.end(), names.begin(), names.end());
  auto out = output_of(std::move(argv), false);
  if (!out) return {};
  return parse_packages(*out);
}

std::vector<Registered> read_debian() {
  // No shell runs, so the glob patterns reach dpkg-query literally and it matches them against its
  // own database. The exit code is ignored for the same reason as in read_packages.
  auto out = output_of({"dpkg-query", "-S", "/usr/share/applications/*.desktop", "/usr/bin/*", "/usr/sbin/*",
                        "/usr/games/*"},
                       false);
  if (!out) return {};
  std::map<std::string, std::vector<std::string>> files;
  for (auto& [package, path] : parse_search(*out)) files[package].push_back(std::move(path));
  std::vector<std::string> menu_owners;
  // Only valid package names owning at least one file under the menu folder are queried further.
  // Their binaries in /usr/bin and the like stay in `files` for process matching.
  for (const auto& [package, paths] : files)
    if (valid_package(package) && std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
          return p.starts_with(menu_folder);
        }))
      menu_owners.push_back(package);

  const auto data_dirs = platform::xdg_dirs(platform::XdgDirs::data);
  std::vector<Registered> out_programs;
  for (const auto& p : read_packages(menu_owners)) {
    auto it = files.find(p.package);
    // dpkg -S may print either the plain or the architecture-qualified name, so both forms from
    // the status line are tried.
    if (it == files.end()) it = files.find(p.base);
    if (it == files.end()) continue;
    if (auto r = package_program(p, it->second, data_dirs)) out_programs.push_back(std::move(*r));
  }
  // A stable sort by id keeps rows with the same id in the order dpkg-query reported them.
  std::stable_sort(out_programs.begin(), out_programs.end(),
                   [](const Registered& a, const Registered& b) { return a.id < b.id; });
  return out_programs;
}

// Takes the listing by value so the matching entry can be moved out. The full key is compared, not
// just the id.
std::optional<Registered> pick(std::vector<Registered> all, std::string_view key) {
  for (auto& r : all)
    if (r.key == key) return std::move(r);
  return std::nullopt;
}

}  // namespace

// Requires at most 255 bytes and at least three dot-separated parts. Each part is non-empty, does
// not start with a digit, and uses ASCII letters, digits and '_'; '-' is allowed only in the last
// part. "org.example.App" passes, while "org.example" and "org.1x.App" fail.
bool valid_flatpak_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  auto parts = split(id, '.');
  if (parts.size() < 3) return false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    auto part = parts[k];
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
    for (char c : part) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                (c == '-' && k + 1 == parts.size());
      if (!ok) return false;
    }
  }
  return true;
}

// The name part takes 1 to 40 lowercase letters, digits and hyphens, with no leading, trailing or
// doubled hyphen and at least one letter. The optional key after the first '_' takes 1 to 10
// lowercase letters or digits. "hello_2" passes; "123" and "a--b" fail. A second '_' lands in the
// key and fails.
bool valid_snap_name(std::string_view name) {
  // A parallel install carries its instance key after "_".
  auto underscore = name.find('_');
  if (underscore != std::string_view::npos) {
    std::string_view key = name.substr(underscore + 1);
    if (key.empty() || key.size() > 10 || !std::all_of(key.begin(), key.end(), lower_alnum)) return false;
    name = name.substr(0, underscore);
  }
  if (name.empty() || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
  if (name.find("--") != std::string_view::npos) return false;
  bool letter = false;
  for (char c : name) {
    if (!lower_alnum(c) && c != '-') return false;
    letter = letter || (c >= 'a' && c <= 'z');
  }
  return letter;
}

// Takes an optional ":arch" suffix of lowercase letters, digits and '-'. The name must have at
// least two characters, start with a lowercase letter or digit, and use only those plus '+', '-'
// and '.'. "libc6:amd64" passes, "a" and "Foo" fail, and a second ':' lands in the architecture
// and fails.
bool valid_package(std::string_view package) {
  std::string_view name = package, arch;
  if (auto colon = package.find(':'); colon != std::string_view::npos) {
    name = package.substr(0, colon);
    arch = package.substr(colon + 1);
    if (arch.empty() ||
        !std::all_of(arch.begin(), arch.end(), [](char c) { return lower_alnum(c) || c == '-'; }))
      return false;
  }
  if (name.size() < 2 || !lower_alnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return lower_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Each group keeps output order, but user installs come before system ones. Other installation
// names and invalid ids are dropped, and the name falls back to the id when missing or blank.
std::vector<Registered> parse_flatpak_list(std::string_view output, const fs::path& user_data_home) {
  std::vector<Registered> user, system;
  for (auto line : lines_of(output)) {
    auto f = split(line, '\t');
    if (f.size() < 2) continue;
    const std::string installation(f[0]);
    const std::string id(f[1]);
    if ((installation != "user" && installation != "system") || !valid_flatpak_id(id)) continue;
    Registered r;
    r.source = Source::flatpak;
    r.scope = installation;
    r.id = id;
    // find() splits this "flatpak|scope|id" form back apart and checks each part.
    r.key = "flatpak|" + installation + "|" + id;
    r.name = f.size() > 2 ? present(f[2]).value_or(id) : id;
    r.version = f.size() > 3 ? present(f[3]) : std::nullopt;
    r.location = installation == "user" ? (user_data_home / "flatpak/app" / id).string()
                                        : "/var/lib/flatpak/app/" + id;
    (installation == "user" ? user : system).push_back(std::move(r));
  }
  user.insert(user.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
  return user;
}

std::vector<Registered> parse_snap_list(std::string_view output, const SnapPlaces& places) {
  std::vector<Registered> out;
  for (auto line : lines_of(output)) {
    auto f = fields_of(line);
    // Fields are read by position: name, version, revision, tracking, publisher, notes. The header
    // is recognised by its first and sixth columns, and any row with fewer than six fields is
    // dropped.
    if (f.size() < 6 || (f[0] == "Name" && f[5] == "Notes")) continue;
    const std::string name(f[0]);
    if (!valid_snap_name(name)) continue;
    bool infrastructure = false;
    for (auto note : split(f[5], ','))
      infrastructure = infrastructure || note == "base" || note == "core" || note == "snapd" || note == "gadget" ||
                       note == "kernel";
    // Snaps noted as base, core, snapd, gadget or kernel are platform parts, not programs, and are
    // never listed.
    if (infrastructure) continue;
    Registered r;
    r.source = Source::snap;
    r.id = name;
    r.key = "snap|" + name;
    r.name = name;
    r.version = present(f[1]);
    std::string_view publisher = f[4];
    while (!publisher.empty() && publisher.back() == '*') publisher.remove_suffix(1);
    if (publisher != "-") r.publisher = present(publisher);
    if (os::is_folder(places.mounts / name)) r.location = (places.mounts / name).string();
    const std::string_view rev = f[2];
    struct stat st;
    // The size is that of the revision's image file, e.g. "hello_42.snap" for name "hello" and
    // revision "42". Only a lowercase letter-or-digit revision is used in the file name, and only
    // a regular file counts.
    if (!rev.empty() && std::all_of(rev.begin(), rev.end(), lower_alnum) &&
        ::stat((places.files / (name + "_" + std::string(rev) + ".snap")).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      r.declared_size = static_cast<std::uint64_t>(st.st_size);
    // A snap's folder holds the mounted images of its revisions: it is never walked.
    r.measurable = false;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Package> parse_packages(std::string_view output) {
  std::vector<Package> out;
  for (auto line : lines_of(output)) {
    auto f = split(line, '\t');
    // Lines with fewer than six tab-separated fields are dropped; the first five fill the Package
    // in order.
    if (f.size() < 6) continue;
    Package p{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]), {}};
    // The maintainer is the last field and keeps whatever follows.
    std::size_t at = f[5].data() - line.data();
    p.maintainer = std::string(line.substr(at));
    out.push_back(std::move(p));
  }
  return out;
}

// Each line has the form "pkg1, pkg2: /path"; every listed package gets its own pair with the same
// path. The split is at the first ": ", so "libfoo:amd64, foo: /usr/bin/foo" yields
// ("libfoo:amd64", "/usr/bin/foo") and ("foo", "/usr/bin/foo").
std::vector<std::pair<std::string, std::string>> parse_search(std::string_view output) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto line : lines_of(output)) {
    if (line.starts_with("diversion by ")) continue;
    auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string path(line.substr(colon + 2));
    for (auto package : split(line.substr(0, colon), ',')) {
      package = os::trim_unicode(package);
      if (!package.empty()) out.emplace_back(std::string(package), path);
    }
  }
  return out;
}

std::optional<Registered> package_program(const Package& p, std::vector<std::string> files,
                                          const std::vector<fs::path>& data_dirs) {
  // Only packages whose status starts with "ii" (wanted and installed) and whose names are valid
  // make a program.
  if (!p.status.starts_with("ii") || !valid_package(p.package)) return std::nullopt;
  // Sorting fixes which visible entry comes first, and that entry supplies the displayed name.
  std::sort(files.begin(), files.end());
  std::vector<os::DesktopEntry> entries;
  std::vector<std::string> programs;
  for (const auto& f : files) {
    const fs::path path(f);
    const std::string parent = path.parent_path().string();
    if (parent == "/usr/bin" || parent == "/usr/sbin" || parent == "/usr/games")
      programs.push_back(os::lower(path.filename().string()));
    if (!f.starts_with(menu_folder) || !f.ends_with(".desktop")) continue;
    // The menu reads the first data folder that holds the entry's path below /usr/share.
    const std::string below = f.substr(std::string_view("/usr/share/").size());
    for (const auto& dir : data_dirs) {
      if (!os::is_regular_file(dir / below)) continue;
      auto e = os::read_desktop_entry(dir / below);
      if (e && e->type == "Application" && !e->no_display && !e->hidden) entries.push_back(std::move(*e));
      break;
    }
  }
  // A package without at least one visible Application menu entry is not a program.
  if (entries.empty()) return std::nullopt;

  Registered r;
  r.source = Source::dpkg;
  r.id = p.package;
  r.key = "dpkg|" + p.package;
  // The name falls back to the base package name when the entry gives none.
  r.name = os::utf8_lossy(entries.front().display_name(!i18n::en()).value_or(p.base));
  std::string_view maintainer = p.maintainer;
  // A maintainer of the form "Name <address>" is cut at the last " <".
  if (auto lt = maintainer.rfind(" <"); lt != std::string_view::npos) maintainer = maintainer.substr(0, lt);
  r.publisher = present(maintainer);
  r.version = present(p.version);
  // The location is the first of /usr/share/<base> and /usr/lib/<base> that is a folder, else it
  // stays empty.
  for (const char* root : {"/usr/share/", "/usr/lib/"})
    if (r.location.empty() && !p.base.empty() && os::is_folder(root + p.base)) r.location = root + p.base;
  // Installed-Size counts KiB. At most 15 digits keeps stoull from throwing and the product within
  // 64 bits: "2048" gives 2097152 bytes.
  if (!p.installed_size.empty() && std::all_of(p.installed_size.begin(), p.installed_size.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      p.installed_size.size() < 16)
    r.declared_size = std::stoull(p.installed_size) * 1024;
  // Launchers and interpreters that an entry starts its program with run for many programs:
  // they would keep every such package "running".
  static const std::set<std::string> hosts = {"env", "sh", "bash", "dash", "python", "python3", "perl"};
  for (const auto& e : entries) {
    // The program an entry launches is reduced to its lowercased file name, like the binaries
    // collected above.
    std::string program = fs::path(startup_items::executable_of(e.exec.value_or(""))).filename().string();
    if (!program.empty()) programs.push_back(os::lower(program));
  }
  // Duplicates are dropped while first-seen order is kept.
  for (auto& name : programs)
    if (!hosts.count(name) && std::find(r.programs.begin(), r.programs.end(), name) == r.programs.end())
      r.programs.push_back(name);
  return r;
}

std::vector<Registered> read_all() {
  // Sources are listed flatpak, then snap, then dpkg; each contributes nothing if its tool fails.
  auto all = read_flatpaks();
  auto snaps = read_snaps();
  auto debian = read_debian();
  all.insert(all.end(), std::make_move_iterator(snaps.begin()), std::make_move_iterator(snaps.end()));
  all.insert(all.end(), std::make_move_iterator(debian.begin()), std::make_move_iterator(debian.end()));
  return all;
}

// A key is checked against its source's rules before any tool runs, so a malformed key runs
// nothing. The program is then rebuilt from a fresh listing.
std::optional<Registered> find(std::string_view key) {
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view source = key.substr(0, bar), rest = key.substr(bar + 1);
  if (source == "flatpak") {
    // "flatpak|user|org.example.App" gives scope "user" and id "org.example.App". A scope as long
    // as the rest means there is no second '|'.
    const auto scope = rest.substr(0, rest.find('|'));
    if ((scope != "user" && scope != "system") || scope.size() == rest.size() ||
        !valid_flatpak_id(rest.substr(scope.size() + 1)))
      return std::nullopt;
    return pick(read_flatpaks(), key);
  }
  if (source == "snap") {
    if (!valid_snap_name(rest)) return std::nullopt;
    return pick(read_snaps(), key);
  }
  if (source == "dpkg") {
    if (!valid_package(rest)) return std::nullopt;
    const std::string package(rest);
    // Only the first status line naming the package is used. The full file list from dpkg-query -L
    // replaces the menu-only search read_debian does.
    for (const auto& p : read_packages({package})) {
      if (p.package != package && p.base != package) continue;
      auto listed = output_of({"dpkg-query", "-L", package}, true);
      if (!listed) return std::nullopt;
      std::vector<std::string> files;
      for (auto line : lines_of(*listed))
        if (!line.empty()) files.emplace_back(line);
      auto r = package_program(p, std::move(files), platform::xdg_dirs(platform::XdgDirs::data));
      // The rebuilt key must equal the one asked for. "dpkg|foo" answered by a "foo:amd64" status
      // line builds "dpkg|foo:amd64" and is refused.
      if (r && r->key == key) return r;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool installed(std::string_view key) { return find(key).has_value(); }

Running running_now(bool ask_flatpak) {
  Running now;
  now.processes = platform::processes();
  // flatpak ps is only run when asked, since only flatpak programs are matched against its ids.
  if (ask_flatpak)
    if (auto out = output_of({"flatpak", "ps", "--columns=application"}, true))
      for (auto line : lines_of(*out))
        if (auto id = os::trim_unicode(line); !id.empty()) now.flatpak_apps.emplace(id);
  return now;
}

bool is_running(const Registered& program, const Running& now, const SnapPlaces& places) {
  switch (program.source) {
    case Source::flatpak: return now.flatpak_apps.count(program.id) > 0;
    case Source::snap: {
      // The trailing '/' keeps a snap's mount folder from matching another snap whose name starts
      // with the same letters.
      const std::string prefix = (places.mounts / program.id).string() + "/";
      return std::any_of(now.processes.executables.begin(), now.processes.executables.end(),
                         [&](const std::string& exe) { return exe.starts_with(prefix); });
    }
    case Source::dpkg:
      // The kernel keeps 15 bytes of a process name; a longer program shows under its first 15.
      return std::any_of(program.programs.begin(), program.programs.end(), [&](const std::string& name) {
        return now.processes.names.count(name) > 0 ||
               (name.size() > 15 && now.processes.names.count(name.substr(0, 15)) > 0);
      });
  }
  return false;
}

std::vector<std::string> removal_command(const Registered& program) {
  switch (program.source) {
    case Source::flatpak:
      // User-scope flatpaks are removed without pkexec. System flatpaks, snaps and packages go
      // through pkexec, which asks for administrator rights.
      if (program.scope == "user") return {"flatpak", "uninstall", "--user", "--noninteractive", program.id};
      return {"pkexec", "flatpak", "uninstall", "--system", "--noninteractive", program.id};
    case Source::snap: return {"pkexec", "snap", "remove", program.id};
    // dpkg refuses to remove a package others depend on; the program then stays listed.
    case Source::dpkg: return {"pkexec", "dpkg", "--remove", program.id};
  }
  return {};
}

Status uninstall(std::string_view key) {
  // Looking the key up again re-validates it and uses the current state rather than a stale
  // listing.
  auto program = find(key);
  if (!program)
    return fail(i18n::t("Programme introuvable : il a peut-être déjà été désinstallé.",
                        "Program not found: it may already be uninstalled."));
  if (is_running(*program, running_now(program->source == Source::flatpak)))
    return fail(i18n::t("Programme ouvert : quittez-le avant de le désinstaller.",
                        "The program is open: quit it before uninstalling."));
  const auto argv = removal_command(*program);
  platform::RunSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  // No output is captured, so any prompt or progress of the removal tool is not read back here.
  spec.timeout = std::chrono::milliseconds(0);
  spec.capture_stdout = false;
  spec.capture_stderr = false;
  auto ran = platform::run_or_errno(spec);
  if (auto* err = std::get_if<int>(&ran))
    return fail(i18n::format(i18n::t("Le désinstalleur n'a pas pu être lancé : {}.",
                                     "The uninstaller could not be started: {}."),
                             {os::error_text(*err)}));
  // pkexec ends with 126 when the dialog was dismissed, 127 when the user may not do this.
  const auto& out = std::get<platform::RunOutput>(ran);
  if (spec.program == "pkexec" && (out.exit_code == 126 || out.exit_code == 127))
    return fail(i18n::t("Autorisation refusée : le désinstalleur n'a pas été lancé.",
                        "Permission denied: the uninstaller was not started."));
  // Any other exit code counts as done; the next listing shows whether the program is gone.
  return ok();
}

std::vector<AppInfo> list() {
  auto programs = read_all();
  // flatpak ps only runs when at least one flatpak is listed.
  bool any_flatpak = std::any_of(programs.begin(), programs.end(),
                                 [](const Registered& r) { return r.source == Source::flatpak; });
  return listed(std::move(programs), running_now(any_flatpak));
}

}  // namespace zembrol::app_uninstaller
