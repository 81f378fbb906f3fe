#include "app/setup.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "scan/filesystem_scanner.hpp"
#include "app/app.hpp"
#include "cleanup/cleanup_journal.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace {

// The variables the program reads that a .env file may provide.
constexpr const char* env_names[] = {"ANTHROPIC_API_KEY"};

std::mutex env_mutex;
std::map<std::string, std::string> env_values;

unsigned pool_size = 1;

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

// Only spaces or a comment may follow a quoted value.
bool rest_is_empty(std::string_view s) {
  s = trim_left(s);
  return s.empty() || s.front() == '#';
}

std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_left(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trim_left(line.substr(7));
  if (line.empty() || !name_start(line.front())) return std::nullopt;
  size_t n = 0;
  while (n < line.size() && name_char(line[n])) ++n;
  std::string name(line.substr(0, n));
  line = trim_left(line.substr(n));
  if (line.empty() || line.front() != '=') return std::nullopt;
  line = trim_left(line.substr(1));

  std::string value;
  if (!line.empty() && line.front() == '\'') {
    auto end = line.find('\'', 1);
    if (end == std::string_view::npos || !rest_is_empty(line.substr(end + 1))) return std::nullopt;
    value = line.substr(1, end - 1);
  } else if (!line.empty() && line.front() == '"') {
    size_t i = 1;
    bool closed = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        switch (e) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'r': value += '\r'; break;
          default: value += e; break;  // \" \\ \$ and the like stand for themselves
        }
        continue;
      }
      value += c;
    }
    if (!closed || !rest_is_empty(line.substr(i + 1))) return std::nullopt;
  } else {
    // Unquoted: a " #" starts a comment; spaces at the end are not part of the value.
    size_t end = line.size();
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) {
        end = i;
        break;
      }
    auto v = line.substr(0, end);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    value = v;
  }
  return std::make_pair(std::move(name), std::move(value));
}

// The .env of `folder` or of its nearest parent that has one.
std::optional<fs::path> nearest_env(fs::path folder) {
  std::error_code ec;
  while (!folder.empty()) {
    fs::path candidate = folder / ".env";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

}  // namespace

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base = (xdg && *xdg && xdg[0] == '/') ? fs::path(xdg) : home_folder() / ".local" / "share";
  return base / "com.zembrol.desktop";
}

int take_over_former_data(const fs::path& folder) {
  const fs::path former = folder.parent_path() / "com.tessolo.desktop";
  int copied = 0;
  std::error_code ec;
  if (!fs::is_directory(former, ec)) return 0;
  fs::create_directories(folder, ec);
  for (const char* name : {"history.jsonl", "index.bin", "disk-history.jsonl", "settings.json", "ai-cache.json", ".env"}) {
    const fs::path from = former / name;
    const fs::path to = folder / name;
    if (!fs::is_regular_file(from, ec) || fs::exists(fs::symlink_status(to, ec))) continue;
    // skip_existing: a file that appeared meanwhile is never overwritten.
    if (fs::copy_file(from, to, fs::copy_options::skip_existing, ec) && !ec) ++copied;
  }
  return copied;
}

std::map<std::string, std::string> parse_env(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    if (auto kv = parse_env_line(text.substr(0, nl))) out.insert_or_assign(kv->first, kv->second);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

void load_env(const fs::path& data, const fs::path& working) {
  std::map<std::string, std::string> found;
  std::vector<fs::path> files;
  if (auto near = nearest_env(working)) files.push_back(*near);
  files.push_back(data / ".env");
  for (const auto& file : files) {
    auto text = os::read_file(file);
    if (!text) continue;
    for (auto& [k, v] : parse_env(*text))
      for (const char* wanted : env_names)
        if (k == wanted) found.emplace(k, v);  // emplace: the first file wins
  }
  std::lock_guard lock(env_mutex);
  env_values = std::move(found);
}

std::optional<std::string> env_setting(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  std::lock_guard lock(env_mutex);
  auto it = env_values.find(name);
  if (it == env_values.end()) return std::nullopt;
  return it->second;
}

unsigned pool_threads_for(std::optional<unsigned> available) {
  unsigned n = available && *available > 0 ? *available : 2;
  return std::max(1u, std::min(n - 1, 8u));
}

unsigned worker_threads() { return pool_size; }

std::shared_ptr<AppState> setup_state() {
  unsigned cores = std::thread::hardware_concurrency();
  pool_size = pool_threads_for(cores ? std::optional<unsigned>(cores) : std::nullopt);

  const fs::path folder = data_folder();
  if (int n = take_over_former_data(folder); n > 0)
    std::fprintf(stderr, "Données de Tessolo reprises : %d fichier(s).\n", n);

  std::error_code ec;
  load_env(folder, fs::current_path(ec));

  SettingsStore store(folder);
  Settings settings = store.load();
  i18n::set(settings.language);

  Roots roots = Roots::system(folder);
  roots.exclusions.assign(settings.exclusions.begin(), settings.exclusions.end());
  auto state = std::make_shared<AppState>(folder, std::move(roots));
  // A cleanup that a stopped process left half done is completed before anything reads the journal.
  if (std::size_t n = cleanup_journal::complete_unfinished(*state->history_log, state->known_roots); n > 0)
    std::fprintf(stderr, "Nettoyages interrompus inscrits dans l'historique : %zu.\n", n);
  return state;
}

// Filled by the background watch: runs the scheduled checks for the life of the process.
void watch_scheduler(App&) {}

void index_restorer(App& app) {
  restore_index(app.state(), [&app](const ScanSummary& summary) { app.emit("index-restored", to_json(summary)); });
}

// Filled by the background watch.
void watch_check_now(App&) {}

void on_exit(AppState& state) {
  state.cancel_all_jobs();
  std::lock_guard lock(state.preview_lock);
  if (state.preview_child) {
    ::kill(*state.preview_child, SIGTERM);
    state.preview_child.reset();
  }
}

}  // namespace zembrol
