/*
 * Reads .env files and keeps the wanted variables in a process-wide map guarded by a mutex.
 * load_env takes the nearest .env found upward from the working folder, then the data folder's
 * .env. It keeps only names listed in env_names, lets the first file win and swaps in the whole
 * map at once. env_setting looks at the real environment first and only then at that map.
 */
#include "ai/ai_env.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/os/files.hpp"

namespace zembrol::ai {

namespace fs = std::filesystem;

namespace {

// The variables the program reads that a .env file may provide.
constexpr const char* env_names[] = {"ANTHROPIC_API_KEY"};

// Guards env_values, so a reader never sees the map while load_env is replacing it.
std::mutex env_mutex;
std::map<std::string, std::string> env_values;

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A name starts with a letter or underscore and goes on with letters, digits, underscores or dots,
// so "A.B_1" is a valid name.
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
  // The trailing carriage return of a CRLF file is dropped before anything else is parsed.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_left(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trim_left(line.substr(7));
  if (line.empty() || !name_start(line.front())) return std::nullopt;
  size_t n = 0;
  while (n < line.size() && name_char(line[n])) ++n;
  std::string name(line.substr(0, n));
  line = trim_left(line.substr(n));
  // A line without "=", such as a bare "KEY", is skipped.
  if (line.empty() || line.front() != '=') return std::nullopt;
  line = trim_left(line.substr(1));

  std::string value;
  // Single quotes take the text literally: 'a\nb' keeps the backslash and the n, and the first
  // closing quote ends the value.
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
      // A backslash that is the line's last character is kept as text; the quote is then left
      // unclosed, and the line is refused.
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
    // `closed` is tested first, so the text after the quote is taken only when a closing quote was
    // found.
    if (!closed || !rest_is_empty(line.substr(i + 1))) return std::nullopt;
  } else {
    // Unquoted: a " #" starts a comment; spaces at the end are not part of the value.
    size_t end = line.size();
    // "KEY=abc # note" gives "abc", but "KEY=a#b" keeps "a#b". A value that starts with "#" is
    // empty.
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
  // A relative path ends in an empty parent ("a/b", then "a", then ""), which stops the loop. For
  // an absolute path, the root is its own parent, which triggers the break below.
  while (!folder.empty()) {
    fs::path candidate = folder / ".env";
    // A failed check counts as no file; the error code is not looked at.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

}  // namespace

// Within one file a later line replaces an earlier one, so "A=1\nA=2" gives A=2. A last line
// without a newline is still read.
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
  // The whole map is replaced, so a second load_env drops names that are no longer found.
  env_values = std::move(found);
}

std::optional<std::string> env_setting(const std::string& name) {
  // A variable that is set, even to an empty string, hides any .env value.
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  std::lock_guard lock(env_mutex);
  auto it = env_values.find(name);
  if (it == env_values.end()) return std::nullopt;
  return it->second;
}

}  // namespace zembrol::ai
