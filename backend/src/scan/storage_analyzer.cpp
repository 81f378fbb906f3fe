#include "scan/storage_analyzer.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"
#include "platform/os/text.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace storage_analyzer {

namespace {

constexpr unsigned meta_mask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// No-follow metadata of a path, or of `name` inside an open folder. AT_NO_AUTOMOUNT keeps an
// automount point from being mounted just by looking at it.
bool meta_at(int dir_fd, const char* name, struct statx& out) {
  return ::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, meta_mask, &out) == 0;
}

bool meta_of(const fs::path& path, struct statx& out) { return meta_at(AT_FDCWD, path.c_str(), out); }

bool is_link(const struct statx& m) { return S_ISLNK(m.stx_mode); }
bool is_folder(const struct statx& m) { return S_ISDIR(m.stx_mode); }

// The size the application counts for one item, as the tree scanner counts it: a sparse or
// compressed file its blocks, anything else its length (a folder's own entry included, a link the
// length of its target text).
std::uint64_t counted_size(const struct statx& m) { return platform::allocated_size(m); }

std::optional<std::int64_t> unix_seconds(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return t.tv_sec;
}

// The last component of a path text, "" when it has none ("/", "").
std::string_view last_name(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return {};
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::optional<std::string> parent_text(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos || p == "/") return std::nullopt;
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) parent = "/";
  return os::utf8_lossy(parent);
}


std::optional<std::string> link_target(const fs::path& path) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return os::utf8_lossy(buf);
    }
    if (buf.size() >= 1 << 20) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string mode_text(std::uint16_t mode) {
  std::string s = "---------";
  const char letters[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400 >> i)) s[i] = letters[i % 3];
  auto special = [&](int pos, std::uint16_t bit, char with_x, char without_x) {
    if (mode & bit) s[pos] = s[pos] == 'x' ? with_x : without_x;
  };
  special(2, S_ISUID, 's', 'S');
  special(5, S_ISGID, 's', 'S');
  special(8, S_ISVTX, 't', 'T');
  return s;
}

// Whether the item can be read now, without ever opening what could block or act on open: FIFOs,
// sockets and devices are judged by their access rights only. A link counts as readable.
bool readable_now(const fs::path& path, const struct statx& m) {
  if (is_link(m)) return true;
  if (is_folder(m)) {
    os::Fd fd(::open(path.c_str(), folder_flags));
    return static_cast<bool>(fd);
  }
  if (S_ISREG(m.stx_mode)) {
    // O_NONBLOCK: should the file be swapped for a FIFO since the metadata read, opening it
    // still returns at once.
    os::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return static_cast<bool>(fd);
  }
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

void put_optional(Json& j, const char* key, const auto& v) {
  if (v) j[key] = *v;
  else j[key] = nullptr;
}

}  // namespace

void put_entry(Json& j, const Entry& e) {
  j["name"] = e.name;
  j["path"] = e.path;
  j["kind"] = e.kind;
  put_optional(j, "allocated", e.allocated);
  put_optional(j, "logical", e.logical);
  put_optional(j, "files", e.files);
  put_optional(j, "dirs", e.dirs);
  j["denied"] = e.denied;
  j["cloudOnly"] = e.cloudOnly;
  j["hidden"] = e.hidden;
  j["extension"] = e.extension;
  put_optional(j, "modifiedUnix", e.modifiedUnix);
  put_optional(j, "createdUnix", e.createdUnix);
  j["risk"] = to_json(e.risk);
  j["fingerprint"] = e.fingerprint;
  put_optional(j, "symlinkTarget", e.symlinkTarget);
}

Json to_json(const Entry& e) {
  Json j = Json::object();
  put_entry(j, e);
  return j;
}

Json to_json(const Properties& p) {
  Json j = Json::object();
  put_entry(j, p.entry);
  put_optional(j, "accessedUnix", p.accessedUnix);
  put_optional(j, "mode", p.mode);
  j["hardLinks"] = p.hardLinks;
  j["readable"] = p.readable;
  return j;
}

Json to_json(const Disk& d) {
  Json j = Json::object();
  j["totalBytes"] = d.totalBytes;
  j["usedBytes"] = d.usedBytes;
  j["availableBytes"] = d.availableBytes;
  return j;
}

Json to_json(const Location& l) {
  Json j = Json::object();
  j["key"] = l.key;
  j["name"] = l.name;
  j["path"] = l.path;
  j["kind"] = l.kind;
  j["exists"] = l.exists;
  if (l.disk) j["disk"] = to_json(*l.disk);
  else j["disk"] = nullptr;
  return j;
}

Entry entry_for(const fs::path& path, const struct statx& m, const ScanIndex* index, const Roots& roots) {
  Entry e;
  const std::string_view native = path.native();
  const std::string_view last = last_name(native);
  e.name = os::utf8_lossy(last.empty() ? native : last);
  const bool link = is_link(m);
  // A mount point met here is still a folder: what keeps walks out of it is the walk itself.
  const bool real_folder = is_folder(m);

  if (real_folder) {
    if (index && index->covers(path)) {
      if (auto s = index->dir_stats(path)) {
        e.allocated = s->allocated;
        e.logical = s->logical;
        e.files = s->files;
        e.dirs = s->dirs;
        e.denied = s->denied;
      }
    }
  } else {
    e.allocated = platform::allocated_size(m);
    e.logical = m.stx_size;
  }
  e.cloudOnly = false;
  e.hidden = platform::is_hidden(e.name);
  e.path = os::utf8_lossy(native);
  e.kind = link ? "symlink" : real_folder ? "dir" : "file";
  if (!link && !real_folder) e.extension = filesystem_scanner::extension_of(native);
  e.modifiedUnix = unix_seconds(m.stx_mtime);
  if (m.stx_mask & STATX_BTIME) e.createdUnix = unix_seconds(m.stx_btime);
  e.risk = classify(path, real_folder, roots);
  e.fingerprint = platform::fingerprint(path, m);
  if (link) e.symlinkTarget = link_target(path);
  return e;
}

namespace {

// A folder's listing is written straight into the bytes of its reply. A folder may hold a million
// items: each costs one metadata read, done in parallel, and its record is written as JSON text
// with no tree of values in between; what the folder's path decides (the classification, the
// identity) is worked out once, so an item adds only what its own name needs.
using Text = std::string;

// What the record of one item needs of its metadata.
struct ListedItem {
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
  std::uint64_t hash = 0;  // the low half of the item's node id
  std::int64_t mtime_sec = 0;
  std::int64_t btime_sec = 0;
  const DirStats* stats = nullptr;  // a real folder's totals in the index (its lock is held)
  RiskRule risk;
  std::uint32_t mtime_nsec = 0;
  std::uint16_t mode = 0;
  bool has_btime = false;
};

void put(Text& out, std::string_view text) { out += text; }
void put_u64(Text& out, std::uint64_t n) { append_json_number(out, n); }

void put_totals(Text& out, const DirStats* s, std::uint64_t DirStats::*member) {
  if (s) put_u64(out, s->*member);
  else put(out, "null");
}

void put_seconds(Text& out, std::int64_t sec) {
  if (sec < 0) put(out, "null");
  else append_json_number(out, sec);
}

void put_risk(Text& out, const RiskRule& r, bool english) {
  put(out, "{\"level\":\"");
  put(out, wire_name(r.level));
  put(out, "\",\"reason\":");
  append_json_string(out, english ? r.en : r.fr);
  put(out, r.cloud ? ",\"cloud\":true}" : ",\"cloud\":false}");
}

std::uint64_t nanos(std::int64_t sec, std::uint32_t nsec) {
  if (sec < 0) return 0;
  return static_cast<std::uint64_t>(sec) * 1'000'000'000ull + nsec;
}

// What every entry of one listing shares.
struct Shared {
  const fs::path& folder;
  std::string path_chars;  // the folder and the separator as escaped JSON text, without quotes
  bool english;
};

void put_fingerprint(Text& out, const ListedItem& it) {
  put(out, "\"0:");
  put_u64(out, it.hash);
  put(out, ":");
  put_u64(out, nanos(it.mtime_sec, it.mtime_nsec));
  put(out, ":");
  put_u64(out, S_ISDIR(it.mode) ? 0 : it.size);
  put(out, "\"");
}

void put_link_target(Text& out, const ListedItem& it, std::string_view raw_name, const Shared& sh) {
  std::optional<std::string> target;
  if (S_ISLNK(it.mode)) target = link_target(os::child_path(sh.folder.native(), raw_name));
  if (target) append_json_string(out, *target);
  else put(out, "null");
}

// The page form of a run of items: one column per value, each the run's values one after another.
struct PageRun {
  std::string allocated, logical, nanos, hash, mtime, btime;  // 8 bytes an item
  std::string files, dirs, denied;                            // 8 bytes a folder
  std::vector<std::uint32_t> extension;                       // into `extensions`
  std::string risk, kind, flags;                              // a byte an item
  std::string names;                                          // shown names, each ended by '\0'
  std::vector<std::uint32_t> name_ends;                       // into names, each past its '\0'
  std::vector<std::string> extensions;
  std::map<std::string, std::uint32_t, std::less<>> extension_at;
  std::vector<std::optional<std::string>> targets;            // one a link
};

// The page shows a listing's first rows in its first order (largest first, then by name) as soon as
// they are known, before the rest of the listing has arrived: each run keeps its own first rows.
constexpr std::size_t first_rows = 100;

struct FirstRow {
  ListedItem it;
  std::uint32_t index = 0;  // into the names read
  std::string lossy;        // the shown name, when it is not the name read
};

// Largest first, a folder of unknown size last; equal sizes by their shown names.
bool comes_first(const FirstRow& a, std::string_view a_name, const FirstRow& b, std::string_view b_name) {
  auto size = [](const ListedItem& it) -> std::int64_t {
    if (S_ISDIR(it.mode)) return it.stats ? static_cast<std::int64_t>(it.stats->allocated) : -1;
    return static_cast<std::int64_t>(it.allocated);
  };
  const auto sa = size(a.it), sb = size(b.it);
  return sa != sb ? sa > sb : a_name < b_name;
}

enum PageFlag : std::uint8_t { page_hidden = 1, page_no_totals = 2, page_no_modified = 4, page_no_created = 8 };

template <class T>
void put_bin(std::string& out, T value) {
  static_assert(std::endian::native == std::endian::little, "the page reads its columns as little-endian");
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void put_row(PageRun& run, const ListedItem& it, std::string_view raw_name, std::string_view name, const Shared& sh) {
  const bool link = S_ISLNK(it.mode);
  const bool folder = S_ISDIR(it.mode);
  std::uint8_t flags = platform::is_hidden(name) ? page_hidden : 0;
  if (folder) {
    const DirStats* st = it.stats;
    if (!st) flags |= page_no_totals;
    put_bin(run.allocated, st ? st->allocated : std::uint64_t{0});
    put_bin(run.logical, st ? st->logical : std::uint64_t{0});
    put_bin(run.files, static_cast<double>(st ? st->files : 0));
    put_bin(run.dirs, static_cast<double>(st ? st->dirs : 0));
    put_bin(run.denied, static_cast<double>(st ? st->denied : 0));
  } else {
    put_bin(run.allocated, it.allocated);
    put_bin(run.logical, it.size);
  }
  put_bin(run.nanos, nanos(it.mtime_sec, it.mtime_nsec));
  put_bin(run.hash, it.hash);
  if (it.mtime_sec < 0) flags |= page_no_modified;
  put_bin(run.mtime, static_cast<double>(it.mtime_sec));
  if (!it.has_btime || it.btime_sec < 0) flags |= page_no_created;
  put_bin(run.btime, static_cast<double>(it.btime_sec));
  const std::string ext = link || folder ? std::string() : filesystem_scanner::extension_of(raw_name);
  auto at = run.extension_at.find(ext);
  if (at == run.extension_at.end()) {
    at = run.extension_at.emplace(ext, static_cast<std::uint32_t>(run.extensions.size())).first;
    run.extensions.push_back(ext);
  }
  run.extension.push_back(at->second);
  run.risk.push_back(static_cast<char>(it.risk.id));
  run.kind.push_back(link ? 2 : folder ? 1 : 0);
  run.flags.push_back(static_cast<char>(flags));
  run.names.append(name);
  run.names.push_back('\0');
  run.name_ends.push_back(static_cast<std::uint32_t>(run.names.size()));
  if (link) {
    std::optional<std::string> target = link_target(os::child_path(sh.folder.native(), raw_name));
    run.targets.push_back(std::move(target));
  }
}

// The page form's bytes (see ListingForm) from the runs of items in order and the head's JSON members.
std::vector<std::string> page_form(std::vector<PageRun>& runs, std::string members) {
  std::size_t count = 0, folders = 0;
  for (const auto& r : runs) {
    count += r.name_ends.size();
    folders += r.files.size() / 8;
  }
  // Each item's place in the plain order of the names (as bytes, which is the order of their code
  // points); equal names share the place of the first.
  std::vector<std::string_view> shown;
  shown.reserve(count);
  for (const auto& r : runs)
    for (std::size_t i = 0, from = 0; i < r.name_ends.size(); from = r.name_ends[i++])
      shown.emplace_back(r.names.data() + from, r.name_ends[i] - from - 1);
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
  tbb::parallel_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return shown[a] < shown[b]; });
  std::vector<std::uint32_t> rank(count);
  for (std::size_t k = 0; k < count; ++k)
    rank[order[k]] = k > 0 && shown[order[k - 1]] == shown[order[k]] ? rank[order[k - 1]] : static_cast<std::uint32_t>(k);

  // One table of extensions for the listing.
  std::vector<std::string> extensions;
  std::map<std::string, std::uint32_t, std::less<>> extension_at;
  std::string extension_column;
  extension_column.reserve(count * 4);
  for (auto& r : runs) {
    std::vector<std::uint32_t> global(r.extensions.size());
    for (std::size_t i = 0; i < r.extensions.size(); ++i) {
      auto [at, fresh] = extension_at.emplace(r.extensions[i], static_cast<std::uint32_t>(extensions.size()));
      if (fresh) extensions.push_back(r.extensions[i]);
      global[i] = at->second;
    }
    for (auto local : r.extension) put_bin(extension_column, global[local]);
  }

  members += ",\"count\":";
  append_json_number(members, static_cast<std::uint64_t>(count));
  members += ",\"folders\":";
  append_json_number(members, static_cast<std::uint64_t>(folders));
  members += ",\"extensions\":[";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (i) members += ',';
    append_json_string(members, extensions[i]);
  }
  members += "],\"targets\":[";
  bool first = true;
  for (const auto& r : runs)
    for (const auto& t : r.targets) {
      if (!first) members += ',';
      first = false;
      if (t) append_json_string(members, *t);
      else members += "null";
    }
  members += "]}";

  // Every column starts at a multiple of 8 bytes, where the page can view it as an array of its type.
  auto pad = [](std::string& s) { s.append((8 - s.size() % 8) % 8, ' '); };
  std::string head(page_listing_magic);
  pad(members);
  put_bin(head, static_cast<std::uint32_t>(members.size()));
  put_bin(head, std::uint32_t{0});
  head += members;

  std::vector<std::string> pieces;
  pieces.push_back(std::move(head));
  auto column = [&](std::string PageRun::*member) {
    std::size_t size = 0;
    for (const auto& r : runs) size += (r.*member).size();
    std::string out;
    out.reserve(size + 8);
    for (auto& r : runs) {
      out += r.*member;
      std::string().swap(r.*member);
    }
    pad(out);
    pieces.push_back(std::move(out));
  };
  for (auto m : {&PageRun::allocated, &PageRun::logical, &PageRun::nanos, &PageRun::hash, &PageRun::mtime,
                 &PageRun::btime, &PageRun::files, &PageRun::dirs, &PageRun::denied})
    column(m);
  pad(extension_column);
  pieces.push_back(std::move(extension_column));
  std::string rank_column;
  rank_column.reserve(count * 4 + 8);
  for (auto r : rank) put_bin(rank_column, r);
  pad(rank_column);
  pieces.push_back(std::move(rank_column));
  for (auto m : {&PageRun::risk, &PageRun::kind, &PageRun::flags}) column(m);
  std::string names;
  for (auto& r : runs) names += r.names;
  if (!names.empty()) names.pop_back();  // '\0' between names, none after the last
  pieces.push_back(std::move(names));
  return pieces;
}

// One entry, byte for byte as to_json(entry_for(…)) is dumped.
void put_entry(Text& out, const ListedItem& it, std::string_view raw_name, std::string_view name, const Shared& sh) {
  const bool link = S_ISLNK(it.mode);
  const bool folder = S_ISDIR(it.mode);

  put(out, "{\"name\":");
  append_json_string(out, name);
  put(out, ",\"path\":\"");
  put(out, sh.path_chars);
  append_json_chars(out, name);
  put(out, "\",\"kind\":\"");
  put(out, link ? "symlink" : folder ? "dir" : "file");
  put(out, "\",\"allocated\":");
  if (folder) {
    put_totals(out, it.stats, &DirStats::allocated);
    put(out, ",\"logical\":");
    put_totals(out, it.stats, &DirStats::logical);
    put(out, ",\"files\":");
    put_totals(out, it.stats, &DirStats::files);
    put(out, ",\"dirs\":");
    put_totals(out, it.stats, &DirStats::dirs);
    put(out, ",\"denied\":");
    put_u64(out, it.stats ? it.stats->denied : 0);
  } else {
    put_u64(out, it.allocated);
    put(out, ",\"logical\":");
    put_u64(out, it.size);
    put(out, ",\"files\":null,\"dirs\":null,\"denied\":0");
  }
  put(out, ",\"cloudOnly\":false,\"hidden\":");
  put(out, platform::is_hidden(name) ? "true" : "false");
  put(out, ",\"extension\":");
  if (link || folder) put(out, "\"\"");
  else append_json_string(out, filesystem_scanner::extension_of(raw_name));
  put(out, ",\"modifiedUnix\":");
  put_seconds(out, it.mtime_sec);
  put(out, ",\"createdUnix\":");
  if (it.has_btime) put_seconds(out, it.btime_sec);
  else put(out, "null");
  put(out, ",\"risk\":");
  put_risk(out, it.risk, sh.english);
  put(out, ",\"fingerprint\":");
  put_fingerprint(out, it);
  put(out, ",\"symlinkTarget\":");
  put_link_target(out, it, raw_name, sh);
  put(out, "}");
}

}  // namespace

Result<Json> list_directory(const fs::path& path, const ScanIndex* index, const Roots& roots, ListingForm form) {
  struct statx self;
  if (!meta_of(path, self)) return fail(os::shown_path(path.native()) + " : " + os::error_text(errno));
  if (!is_folder(self)) return fail(i18n::t("Ce chemin n'est pas un dossier.", "This path is not a folder."));

  const int fd = ::open(path.c_str(), folder_flags);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return fail(i18n::format(i18n::t("Lecture impossible ({}). {}", "Cannot read ({}). {}"),
                             {os::error_text(err), platform::permission_hint()}));
  }

  // The names first, into one buffer, so that the items are made in room made once.
  std::string names;
  std::vector<std::uint32_t> starts;
  std::uint64_t unreadable = 0;
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) ++unreadable;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    starts.push_back(static_cast<std::uint32_t>(names.size()));
    names.append(name);
    names.push_back('\0');  // so the metadata read takes the name where it lies
  }
  starts.push_back(static_cast<std::uint32_t>(names.size()));
  const std::size_t count = starts.size() - 1;
  auto name_of = [&](std::size_t i) {
    return std::string_view(names).substr(starts[i], starts[i + 1] - starts[i] - 1);
  };

  const FolderRisk risks(path, roots);
  std::string node = platform::node_text(path.native());
  if (node.empty() || node.back() != '/') node.push_back('/');

  const std::string folder_text = os::utf8_lossy(path.native());
  Shared shared{path, {}, i18n::en()};
  append_json_chars(shared.path_chars, folder_text);
  if (path.native().empty() || path.native().back() != '/') shared.path_chars.push_back('/');

  // Items are looked at through the folder's own descriptor: nothing is opened, so a FIFO, a
  // socket or a device in the folder cannot hold the listing up. Each task reads and writes one
  // run of items into a text of its own; the texts are joined in order at the end.
  constexpr std::size_t run = 1024;
  const std::size_t runs = (count + run - 1) / run;
  std::vector<Text> texts(runs);
  std::vector<PageRun> page_runs(form == ListingForm::page ? runs : 0);
  std::vector<std::vector<FirstRow>> firsts(page_runs.size());
  auto shown_name = [&](const FirstRow& r) { return r.lossy.empty() ? name_of(r.index) : std::string_view(r.lossy); };
  auto keep_first = [&](std::vector<FirstRow>& rows) {
    const std::size_t keep = std::min(rows.size(), first_rows);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(),
                      [&](const FirstRow& a, const FirstRow& b) { return comes_first(a, shown_name(a), b, shown_name(b)); });
    rows.resize(keep);
  };
  std::vector<std::uint64_t> failed(runs, 0);
  tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t k) {
    const std::size_t begin = k * run, end = std::min(count, begin + run);
    Text& out = texts[k];
    // Room made once: pages of it that are never written cost no memory.
    if (form == ListingForm::record)
      out.reserve((end - begin) * (720 + shared.path_chars.size()) + (starts[end] - starts[begin]) * 20);
    std::string node_path = node;
    for (std::size_t i = begin; i != end; ++i) {
      const std::string_view name = name_of(i);
      struct statx m;
      if (!meta_at(fd, names.data() + starts[i], m)) {
        ++failed[k];
        continue;
      }
      ListedItem it;
      it.mode = m.stx_mode;
      it.size = m.stx_size;
      it.allocated = platform::allocated_size(m);
      it.mtime_sec = m.stx_mtime.tv_sec;
      it.mtime_nsec = m.stx_mtime.tv_nsec;
      it.has_btime = (m.stx_mask & STATX_BTIME) != 0;
      it.btime_sec = m.stx_btime.tv_sec;
      node_path.resize(node.size());
      node_path.append(name);
      it.hash = blake3::low_u64(blake3::hash(node_path));
      const bool folder = S_ISDIR(m.stx_mode);
      it.risk = risks.child(name, folder);
      if (folder && index && index->covers(os::child_path(path.native(), name)))
        it.stats = index->stats_of(platform::NodeId{0, it.hash});
      std::string lossy;
      std::string_view shown = name;
      if (!os::is_utf8(name)) shown = lossy = os::utf8_lossy(name);
      if (form == ListingForm::page) {
        put_row(page_runs[k], it, name, shown, shared);
        firsts[k].push_back(FirstRow{it, static_cast<std::uint32_t>(i), lossy});
        continue;
      }
      if (!out.empty()) out += ',';
      put_entry(out, it, name, shown, shared);
    }
    if (form == ListingForm::page) keep_first(firsts[k]);
  });
  ::closedir(dir);

  const Text folder_json = [&] {
    Text t;
    append_json_string(t, folder_text);
    return t;
  }();
  Text parent_json = "null";
  if (auto parent = parent_text(path.native())) {
    parent_json.clear();
    append_json_string(parent_json, *parent);
  }
  for (auto n : failed) unreadable += n;
  Text risk_json;
  put_risk(risk_json, classify_rule(path, true, roots), shared.english);
  const char* measured = index && index->covers(path) ? "true" : "false";

  if (form == ListingForm::page) {
    Text members = "{\"path\":" + folder_json + ",\"parent\":" + parent_json + ",\"measured\":" + measured +
                   ",\"unreadable\":";
    put_u64(members, unreadable);
    members += ",\"risk\":" + risk_json + ",\"prefix\":\"" + shared.path_chars + "\",\"risks\":[";
    for (const auto& rule : risk_rules()) {
      if (rule.id != 0) members += ',';
      put_risk(members, rule, shared.english);
    }
    members += "],\"first\":[";
    std::vector<FirstRow> first;
    for (auto& rows : firsts) std::move(rows.begin(), rows.end(), std::back_inserter(first));
    keep_first(first);
    for (const auto& r : first) {
      if (&r != first.data()) members += ',';
      put_entry(members, r.it, name_of(r.index), shown_name(r), shared);
    }
    members += "]";
    return raw_json(page_form(page_runs, std::move(members)));
  }
  Text head = "{\"path\":" + folder_json + ",\"parent\":" + parent_json + ",\"entries\":[";
  Text tail = "],\"measured\":" + std::string(measured) + ",\"unreadable\":";
  put_u64(tail, unreadable);
  tail += ",\"risk\":" + risk_json + "}";

  // The reply is the pieces one after another: they are handed on as they are, never joined.
  std::vector<Text> pieces;
  pieces.reserve(2 * runs + 2);
  pieces.push_back(std::move(head));
  for (auto& t : texts) {
    if (t.empty()) continue;
    if (pieces.size() > 1) pieces.emplace_back(",");
    pieces.push_back(std::move(t));
  }
  pieces.push_back(std::move(tail));
  return raw_json(std::move(pieces));
}

Result<Properties> properties(const fs::path& path, const ScanIndex* index, const Roots& roots) {
  struct statx m;
  if (!meta_of(path, m)) return fail(os::shown_path(path.native()) + " : " + os::error_text(errno));
  Properties p;
  p.readable = readable_now(path, m);
  p.accessedUnix = unix_seconds(m.stx_atime);
  p.entry = entry_for(path, m, index, roots);
  p.mode = mode_text(m.stx_mode);
  p.hardLinks = m.stx_nlink;
  return p;
}

Status reveal_in_file_manager(const fs::path& path) {
  struct statx m;
  if (!meta_of(path, m)) return fail(i18n::t("Cet élément n'existe plus.", "This item no longer exists."));
  return platform::reveal(path);
}

std::optional<Measure> measure_size(const fs::path& path, const Cancel& cancel, unsigned threads) {
  struct statx m;
  if (!meta_of(path, m)) return Measure{0, false};
  if (!is_folder(m)) return Measure{counted_size(m), false};
  if (cancel.is_set()) return std::nullopt;

  // Every entry counts its own size, a folder's and a mount point's included.
  struct Sum : tree_walk::Visitor {
    std::uint64_t bytes = 0;
    bool partial = false;
    tree_walk::Step entry(tree_walk::Folder&, const tree_walk::Entry& e) override {
      bytes += counted_size(e.meta);
      return tree_walk::Step::enter;
    }
    void denied(tree_walk::Folder&, std::string_view, int) override { partial = true; }
  };
  std::vector<Sum> sums(std::max(threads, 1u));
  tree_walk::Options o;
  o.cancel = &cancel;
  const auto walked = threads > 1 ? tree_walk::walk_parallel(path, o, sums) : tree_walk::walk(path, o, sums[0]);
  if (walked.cancelled || cancel.is_set()) return std::nullopt;
  Measure out{counted_size(m), walked.root_error != 0};
  for (const auto& s : sums) {
    out.bytes += s.bytes;
    out.partial = out.partial || s.partial;
  }
  return out;
}

std::vector<Entry> large_files(const ScanIndex& index, std::uint64_t min_bytes, std::uint64_t limit,
                               const Roots& roots) {
  std::vector<Entry> out;
  std::uint64_t passed = 0;
  for (const auto& f : index.largeFiles) {
    if (passed >= limit) break;
    if (f.allocated < min_bytes) continue;
    ++passed;
    struct statx m;
    if (!meta_of(f.path, m)) continue;
    out.push_back(entry_for(f.path, m, &index, roots));
  }
  return out;
}

std::optional<Disk> disk_status(const fs::path& path) {
  auto space = platform::disk_space(path);
  if (!space) return std::nullopt;
  Disk d;
  d.totalBytes = space->total;
  d.availableBytes = space->available;
  d.usedBytes = space->total > space->available ? space->total - space->available : 0;
  return d;
}

Location location(std::string key, std::string name, const fs::path& path, std::string kind) {
  Location l;
  l.key = std::move(key);
  l.name = std::move(name);
  l.path = os::utf8_lossy(path.native());
  l.kind = std::move(kind);
  // A relative path (from an unknown home) names no place: it would be looked up in the
  // current folder.
  struct statx m;
  l.exists = path.is_absolute() && meta_of(path, m);
  return l;
}

std::vector<Location> locations(const Roots& roots) {
  const fs::path& home = roots.home;
  std::vector<Location> list;
  struct Row {
    UserFolder which;
    const char* key;
    const char* fr;
    const char* en;
  };
  for (const Row& r : {Row{UserFolder::downloads, "downloads", "Téléchargements", "Downloads"},
                       Row{UserFolder::documents, "documents", "Documents", "Documents"},
                       Row{UserFolder::desktop, "desktop", "Bureau", "Desktop"},
                       Row{UserFolder::pictures, "pictures", "Images", "Pictures"},
                       Row{UserFolder::videos, "movies", "Vidéos", "Videos"},
                       Row{UserFolder::music, "music", "Musique", "Music"}}) {
    if (auto folder = user_folder(r.which, home)) list.push_back(location(r.key, i18n::t(r.fr, r.en), *folder, "personal"));
  }
  // The Linux counterpart of the per-user application data folder.
  list.push_back(location("library", i18n::t("Données d’applications (.local/share)", "App data (.local/share)"),
                          home / ".local/share", "library"));
  if (const char* od = std::getenv("OneDrive"); od && *od) list.push_back(location("onedrive", "OneDrive", od, "cloud"));
  for (const auto& dev : roots.dev_roots) {
    std::string rel;
    if (!home.empty())
      if (auto r = paths::relative_to(dev.native(), home.native())) rel = os::utf8_lossy(*r);
    list.push_back(location("projects:" + rel, rel, dev, "projects"));
  }
  list.push_back(location("home", i18n::t("Dossier personnel", "Home folder"), home, "home"));

  std::erase_if(list, [](const Location& l) { return !l.exists && l.kind != "personal"; });

  const fs::path vol = platform::system_volume();
  Location data = location("data", i18n::t("Disque système", "System disk"), vol, "disk");
  data.disk = disk_status(vol);
  list.push_back(std::move(data));
  for (const auto& v : platform::external_volumes()) {
    Location l = location("volume:" + os::utf8_lossy(v.root.native()), v.name, v.root, "volume");
    l.disk = disk_status(v.root);
    list.push_back(std::move(l));
  }
  return list;
}

std::optional<Entry> measured_entry(const fs::path& path, const ScanIndex* index, const Roots& roots,
                                    const Cancel& cancel, unsigned threads) {
  struct statx m;
  if (!meta_of(path, m)) return std::nullopt;
  Entry e = entry_for(path, m, index, roots);
  if (!e.allocated)
    if (auto size = measure_size(path, cancel, threads)) e.allocated = size->bytes;
  return e;
}

}  // namespace storage_analyzer

}  // namespace zembrol
