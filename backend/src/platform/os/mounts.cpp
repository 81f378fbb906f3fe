/*
 * Parses the text of the Linux mount table and of /proc/swaps into records, and finds the mount
 * that holds a path by comparing path text alone. parse_mountinfo splits each line at single
 * spaces and finds the "-" that ends the variable optional fields, then decodes octal escapes in
 * the path-like fields. read_mounts feeds it /proc/self/mountinfo. path_within and mount_of
 * compare node_text of both paths component by component, so nothing is looked up on disk;
 * absolute_text prepares a relative path for them.
 */
#include "platform/os/mounts.hpp"

#include <system_error>
#include <utility>

#include "platform/os/files.hpp"
#include "platform/platform.hpp"

namespace zembrol::os {

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    // An escape needs three octal digits after the backslash; otherwise the backslash is kept as
    // it is. Example: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    // Runs of spaces give no empty fields, because a field is kept only when j > i.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    auto f = split_spaces(text.substr(pos, nl - pos));
    pos = nl + 1;
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::size_t dash = 0;
    // Fields 0 to 5 are fixed, so the search starts at 6; dash stays 0 when no "-" is found.
    for (std::size_t k = 6; k < f.size(); ++k)
      if (f[k] == "-") {
        dash = k;
        break;
      }
    // Lines without the separator, or with nothing after it, are skipped, and so are empty or
    // short lines.
    if (dash == 0 || dash + 1 >= f.size()) continue;
    Mount m;
    auto dev = f[2];
    auto colon = dev.find(':');
    // A device field without a colon, or with a part stoul cannot parse, drops the whole line
    // instead of keeping a zero device number.
    if (colon == std::string_view::npos) continue;
    try {
      m.major = static_cast<unsigned>(std::stoul(std::string(dev.substr(0, colon))));
      m.minor = static_cast<unsigned>(std::stoul(std::string(dev.substr(colon + 1))));
    } catch (...) {
      continue;
    }
    m.root = unescape(f[3]);
    m.mount_point = unescape(f[4]);
    // Options are stored without unescaping.
    m.options = std::string(f[5]);
    m.fs_type = unescape(f[dash + 1]);
    // Source and super-options may be missing at the end of the line; they then stay empty.
    if (dash + 2 < f.size()) m.source = unescape(f[dash + 2]);
    if (dash + 3 < f.size()) m.super_options = unescape(f[dash + 3]);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> parse_swap_files(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // "Filename Type Size Used Priority", the columns padded with spaces and tabs.
    if (std::exchange(header, false)) continue;
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t j = line.find_first_of(" \t", i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    // Only entries of type "file" are kept; partitions are left out, and the name is unescaped
    // like mountinfo paths.
    if (f.size() >= 2 && f[1] == "file") out.push_back(unescape(f[0]));
  }
  return out;
}

std::vector<Mount> read_mounts() {
  auto text = read_file("/proc/self/mountinfo");
  // An unreadable table gives an empty list, not an error.
  if (!text) return {};
  return parse_mountinfo(*text);
}

bool has_option(std::string_view options, std::string_view word) {
  std::size_t i = 0;
  // Using <= also tests the empty token after a trailing comma or in an empty list. Tokens must
  // match exactly, so "ro" does not match "rox".
  while (i <= options.size()) {
    std::size_t j = options.find(',', i);
    if (j == std::string_view::npos) j = options.size();
    if (options.substr(i, j - i) == word) return true;
    i = j + 1;
  }
  return false;
}

bool path_within(std::string_view path, std::string_view prefix) {
  std::string p = platform::node_text(path), q = platform::node_text(prefix);
  // The root contains every absolute path.
  if (q == "/") return !p.empty() && p.front() == '/';
  if (p.size() < q.size() || p.compare(0, q.size(), q) != 0) return false;
  // The character after the prefix must be "/", so "/mnt/a" lies within "/mnt" but "/mnt2" does
  // not.
  return p.size() == q.size() || p[q.size()] == '/';
}

const Mount* mount_of(std::string_view path, const std::vector<Mount>& mounts) {
  const Mount* best = nullptr;
  for (const auto& m : mounts) {
    if (!path_within(path, m.mount_point)) continue;
    // With >=, a later mount with an equally long point replaces an earlier one, so the mount
    // stacked on top wins.
    if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
  }
  return best;
}

std::string absolute_text(const std::filesystem::path& path) {
  // ".." is resolved by text here: the aim is to name the mount, and the path is never opened.
  if (path.is_absolute()) return platform::node_text(path.lexically_normal().native());
  // When the working folder cannot be read, cwd is empty and the result stays relative.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return platform::node_text((cwd / path).lexically_normal().native());
}

}  // namespace zembrol::os
