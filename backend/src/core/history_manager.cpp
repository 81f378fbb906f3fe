/*
 * Keeps the operation journal and the disk samples as files of one JSON line per entry, and turns
 * journal entries into export text. A job that changes the disk calls begin, which first checks
 * that the journal can be opened for appending, then creates a uniquely named pending file, locks
 * it and writes the first line. The job then adds lines through PendingEntry::add, and finish
 * writes a closing marker, appends the final entry and removes the pending file. On a later start,
 * unfinished collects the pending files whose lock can be taken, and close appends their completed
 * entry unless the journal already holds it. Each object's mutex serialises its own file's reads
 * and appends within the process.
 */
#include "core/history_manager.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace {

// The file's lines with their final "\r" dropped; a last line without "\n" counts too.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Example: "a\r\nb" gives "a" and "b", and "a\n" gives only "a", because the loop stops once
  // start reaches the end. "a\n\nb" keeps the empty middle line, which every caller skips.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

fs::path pending_folder(const fs::path& journal) { return journal.parent_path() / "history-pending"; }

// A missing or unreadable file and a text that is not UTF-8 both give nullopt, so callers read
// them as empty.
std::optional<std::string> read_utf8(const fs::path& path) {
  auto text = os::read_file(path);
  if (!text || !os::is_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Status History::append(Json entry) const { return append_at(std::move(entry), unix_millis()); }

// Only objects are stamped, and both stamps come from the same millis, so 5999 gives id 5999 and
// dateUnix 5.
Status History::append_at(Json entry, std::uint64_t millis) const {
  if (entry.is_object()) {
    entry["id"] = millis;
    entry["dateUnix"] = millis / 1000;
  }
  // The line is serialised before the lock is taken, so only the write itself is serialised.
  std::string line = dump_sorted(entry) + "\n";
  std::lock_guard lock(mutex_);
  return os::append_line(path_, line);
}

Status PendingEntry::add(const Json& line) {
  // An entry with no descriptor, such as one already finished, fails with the EBADF text instead
  // of writing.
  if (!fd_) return fail(os::error_text(EBADF));
  return os::append_line(fd_.get(), dump_sorted(line) + "\n");
}

Result<PendingEntry> History::begin(const Json& first_line) const {
  // The counter is static, so it is shared by every History in the process; with the milliseconds
  // and the pid it makes each file name distinct.
  static std::atomic<unsigned> counter{0};
  const fs::path folder = pending_folder(path_);
  {
    // The check that the journal itself takes lines, before anything is changed on its word.
    std::lock_guard lock(mutex_);
    if (auto s = os::create_folders(path_.parent_path()); !s) return fail(s.error());
    // The journal is opened with O_CREAT and closed at once, only to learn whether it can be
    // created and appended to. This happens under the mutex, so it does not interleave with an
    // append.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os::error_text(errno));
    ::close(fd);
  }
  if (auto s = os::create_folders(folder); !s) return fail(s.error());
  PendingEntry p;
  for (;;) {
    // A name is "millis-pid-counter.jsonl". O_EXCL makes an existing name fail with EEXIST, and
    // the loop then retries with the next counter value.
    p.path_ = folder / (std::to_string(unix_millis()) + "-" + std::to_string(::getpid()) + "-" +
                        std::to_string(counter++) + ".jsonl");
    int fd = ::open(p.path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      p.fd_ = os::Fd(fd);
      break;
    }
    // Any error other than EEXIST ends begin before a file exists.
    if (errno != EEXIST) return fail(os::error_text(errno));
  }
  ::flock(p.fd_.get(), LOCK_EX);
  // If the first line cannot be written, the file is removed, so a failed begin leaves nothing
  // behind.
  if (auto s = p.add(first_line); !s) {
    ::unlink(p.path_.c_str());
    return fail(s.error());
  }
  return p;
}

Status History::finish(PendingEntry& pending, Json entry) const {
  // The same millis value dates the closing marker and becomes the entry's id. This lets close
  // match the marker against the journal.
  const std::uint64_t millis = unix_millis();
  if (pending) {
    // Tells a later start that the entry of this id is the finished one, should we stop between
    // the append and the removal of the file.
    Json closing = Json::object();
    closing["closing"] = millis;
    (void)pending.add(closing);
  }
  // A failed append returns before the unlink, so the pending file stays for the next start.
  if (auto s = append_at(std::move(entry), millis); !s) return s;
  if (pending) {
    ::unlink(pending.path_.c_str());
    // Leaves the entry without a descriptor, so it no longer tests true and a second finish adds
    // and unlinks nothing.
    pending.fd_ = os::Fd();
  }
  return ok();
}

// The names begin with the creation milliseconds, so sorting them puts older files first when the
// numbers have the same width.
std::vector<History::Unfinished> History::unfinished() const {
  std::vector<Unfinished> out;
  const fs::path folder = pending_folder(path_);
  std::error_code ec;
  std::vector<fs::path> files;
  // Through ec, a missing folder gives no iterations and an empty result instead of an exception.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".jsonl") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    // O_NOFOLLOW refuses a symbolic link in place of a pending file.
    int fd = ::open(f.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    Unfinished u;
    u.file = f;
    // The descriptor is kept in u.lock, so for each returned entry the lock stays held and no
    // other start can take the same file.
    u.lock = os::Fd(fd);
    // The non-blocking exclusive lock fails while another descriptor, such as the running job's,
    // holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its job is still running
    auto text = read_utf8(f);
    // A file that is not UTF-8 is skipped and left on disk.
    if (!text) continue;
    for (auto line : split_lines(*text)) {
      if (line.empty()) continue;
      // Damaged lines are dropped one by one; the other lines are kept in file order.
      if (auto v = parse_json(line, false)) u.lines.push_back(std::move(*v));
    }
    out.push_back(std::move(u));
  }
  return out;
}

// Reads the whole journal through list and matches an unsigned id exactly; a signed or floating id
// never matches.
bool History::holds(std::uint64_t id) const {
  for (const auto& e : list())
    if (e.is_object() && e.contains("id") && e["id"].is_number_unsigned() && e["id"].get<std::uint64_t>() == id)
      return true;
  return false;
}

Status History::close(Unfinished& u, Json entry, std::uint64_t millis) const {
  // If several closing markers are present, the last one wins.
  std::optional<std::uint64_t> closing;
  for (const auto& l : u.lines)
    if (l.is_object() && l.contains("closing") && l["closing"].is_number_unsigned())
      closing = l["closing"].get<std::uint64_t>();
  // Example: finish wrote closing 5000 and appended the entry with id 5000, then stopped before
  // the unlink. holds(5000) is true, so the entry is not appended twice and only the file is
  // removed.
  const bool there = (closing && holds(*closing)) || holds(millis);
  if (!there)
    if (auto s = append_at(std::move(entry), millis); !s) return s;
  ::unlink(u.file.c_str());
  u.lock = os::Fd();
  return ok();
}

// Reads the whole file and walks its lines from the end. The limit counts parsed entries only, so
// damaged lines do not use it up.
std::vector<Json> History::list(std::size_t limit) const {
  std::vector<Json> out;
  if (limit == 0) return out;
  std::lock_guard lock(mutex_);
  auto text = read_utf8(path_);
  if (!text) return out;
  auto lines = split_lines(*text);
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < limit; ++it) {
    if (it->empty()) continue;
    if (auto v = parse_json(*it, false)) out.push_back(std::move(*v));
  }
  return out;
}

Json to_json(const DiskSample& s) {
  Json j = Json::object();
  j["dateUnix"] = s.dateUnix;
  j["used"] = s.used;
  j["total"] = s.total;
  return j;
}

// Checks that an object holds every key, or that an array has exactly three elements, before
// read_record checks the types. Example: [1,2] gives "invalid length 2, expected struct DiskSample
// with 3 elements". Any other kind of value gets the invalid-type text from read_record.
Reason read_disk_sample(const Json& v, DiskSample& out) {
  DiskSample s;
  const Field fields[] = {
      field("dateUnix", s.dateUnix, read_u64),
      field("used", s.used, read_u64),
      field("total", s.total, read_u64),
  };
  if (v.is_object()) {
    for (const auto& f : fields)
      if (!v.contains(f.key)) return "missing field `" + std::string(f.key) + "`";
  } else if (v.is_array() && v.size() != 3) {
    return "invalid length " + std::to_string(v.size()) + ", expected struct DiskSample with 3 elements";
  }
  if (auto r = read_record(v, "struct DiskSample", fields)) return r;
  out = s;
  return std::nullopt;
}

std::vector<DiskSample> DiskHistory::list() const {
  std::vector<DiskSample> out;
  std::lock_guard lock(mutex_);
  // Unlike History::list, there is no UTF-8 check here; a line that fails to parse or to read as a
  // sample is skipped.
  auto text = os::read_file(path_);
  if (!text) return out;
  for (auto line : split_lines(*text)) {
    if (line.empty()) continue;
    auto v = parse_json(line, false);
    DiskSample s;
    if (v && !read_disk_sample(*v, s)) out.push_back(s);
  }
  return out;
}

Result<bool> DiskHistory::record(std::uint64_t used, std::uint64_t total, bool force) const {
  return record_at(unix_seconds(), used, total, force);
}

Result<bool> DiskHistory::record_at(std::uint64_t now, std::uint64_t used, std::uint64_t total, bool force) const {
  auto samples = list();
  // With no samples, the age is now itself. A clock that went back gives age 0, so nothing is
  // written unless forced.
  std::uint64_t age = now;
  if (!samples.empty()) age = now > samples.back().dateUnix ? now - samples.back().dateUnix : 0;
  // Example: the last sample is at 10000. now 13599 gives age 3599 and returns false, while 13600
  // writes a sample.
  if (!force && age < 3600) return false;
  DiskSample s{now, used, total};
  std::string line = dump_sorted(to_json(s)) + "\n";
  std::lock_guard lock(mutex_);
  if (auto r = os::append_line(path_, line); !r) return fail(r.error());
  return true;
}

void sample_disk(const DiskHistory& samples, const std::optional<platform::VolumeSpace>& space, bool force) {
  if (!space) return;
  // used is total minus available, clamped to 0 when available exceeds total.
  std::uint64_t used = space->total > space->available ? space->total - space->available : 0;
  (void)samples.record(used, space->total, force);
}

void sample_disk(const DiskHistory& samples, bool force) {
  sample_disk(samples, platform::disk_space(platform::system_volume()), force);
}

namespace history_manager {

namespace {

// These columns follow the date column, in the order of the header's names.
const char* const csv_columns[] = {"kind", "root", "files", "done", "skipped", "failed",
                                   "allocated", "estimatedBytes", "freedBytes"};

// Gives 0 for a missing key, a non-object or a floating value, and for an unsigned value above the
// int64 maximum.
std::int64_t date_seconds(const Json& entry) {
  if (!entry.is_object()) return 0;
  auto it = entry.find("dateUnix");
  if (it == entry.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return 0;
}

// A spreadsheet runs a cell beginning with one of these as a formula; a leading apostrophe makes
// it plain text. Only texts can carry one: a JSON number such as -5 is a number to the
// spreadsheet too.
bool formula_like(const std::string& text) {
  return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
}

// A missing or null key gives an empty cell. Strings are used as they are apart from the formula
// guard, and other values are compact JSON, so true gives true and an object gives {"a":1}.
std::string cell(const Json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  if (it->is_string()) {
    auto text = it->get<std::string>();
    return formula_like(text) ? "'" + text : text;
  }
  return dump_sorted(*it);
}

std::string quoted(const std::string& field) {
  // A field is wrapped in quotes only when it holds a newline, a quote, a comma or a semicolon,
  // and inner quotes are doubled, so a"b becomes "a""b".
  if (field.find_first_of("\n\",;") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string utc_date(std::int64_t seconds) {
  // Days to civil date in the proleptic Gregorian calendar (H. Hinnant's algorithm).
  std::int64_t days = seconds / 86400;
  // C++ division truncates toward zero; this step turns it into floor division, so seconds -1
  // falls on day -1, the day before the epoch.
  if (seconds % 86400 < 0) --days;
  // Trace for seconds 0: z is 719468, era 4, doe 135080, yoe 369, y 1969, doy 306 and mp 10. That
  // gives d 1 and m 1, and y rises to 1970.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

Result<std::string> export_entries(const std::vector<Json>& newest_first, bool csv) {
  if (!csv) {
    Json list = Json::array();
    // Each entry is copied with its keys in byte order at every depth, newest first.
    for (const auto& e : newest_first) list.push_back(sorted(e));
    try {
      // With the default error handler, dump throws on a string that is not UTF-8; that exception
      // becomes the failure below.
      return list.dump(2);
    } catch (const Json::exception&) {
      return fail(i18n::t("L'historique n'a pas pu être converti en JSON : rien n'a été écrit.",
                          "The history could not be converted to JSON: nothing was written."));
    }
  }
  // The ten header names are the date followed by the nine csv_columns.
  std::string out = i18n::t("date,type,emplacement,fichiers,traites,ignores,echecs,espace_analyse,espace_traite,espace_libere",
                            "date,type,location,files,done,skipped,failed,space_scanned,space_processed,space_freed");
  out += "\n";
  // Walking from the back turns the newest-first input into rows that run oldest first.
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    out += quoted(utc_date(date_seconds(*it)));
    for (const char* key : csv_columns) {
      out += ',';
      out += quoted(cell(*it, key));
    }
    out += '\n';
  }
  return out;
}

}  // namespace history_manager

}  // namespace zembrol
