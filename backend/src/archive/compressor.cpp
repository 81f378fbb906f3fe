/*
 * Builds a ZIP archive of the chosen paths beside the target name, verifies it and reports each
 * chosen item as verified, partial or failed. `compress` checks the destination, picks a free
 * name, refuses when space is short, lists the entries and creates the temporary file exclusively.
 * `write_entries` then puts small files into two alternating batches: each batch is read, hashed
 * and compressed in memory on the worker pool while the job's thread appends the batch before it.
 * Large files are streamed directly, after the batches are drained so that archive order stays
 * listing order. The archive is then finished, synced, read back against the BLAKE3 digests,
 * checked for source changes and renamed into place.
 */
#include "archive/compressor.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <variant>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "archive/names.hpp"
#include "archive/source_file.hpp"
#include "archive/zip_writer.hpp"
#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::compressor {

namespace fs = std::filesystem;

namespace {

// Files above 32 MiB are streamed. A batch closes at 128 MiB of file data or 1024 entries, and at
// most two batches exist at once. Reads use 1 MiB pieces.
constexpr std::uint64_t batch_file_limit = 33554432;   // larger files are streamed
constexpr std::uint64_t batch_bytes = 134217728;
constexpr std::size_t batch_entries = 1024;
constexpr std::size_t block = 1048576;

// Each user-visible text is given in French and English, and `i18n::t` picks one.
std::string cancelled_text() { return i18n::t("Annulé.", "Cancelled."); }

// A file that could not be prepared: left out with a problem (`fatal` false, `text` the system's
// text), or the end of the job (`text` its message).
struct CopyError {
  bool fatal = false;
  std::string text;
};

// The entry's bytes, ready to append, plus the BLAKE3 digest of the source bytes that `verify`
// later compares against.
struct PreparedFile {
  zip::Prepared entry;
  Digest digest;
};

using Preparation = std::variant<std::monostate, PreparedFile, CopyError>;

// `zip64` is set only for files of at least `zip::zip64_from` bytes; folders and links never get
// it.
zip::EntryOptions options_for(const Entry& e, bool deflate) {
  zip::EntryOptions o;
  o.name = e.name;
  o.deflate = deflate;
  o.modified = zip::dos_time(e.meta.stx_mtime.tv_sec);
  o.zip64 = e.kind == Entry::Kind::file && e.size >= zip::zip64_from;
  o.mode = e.meta.stx_mode;
  return o;
}

// DEFLATE only where the type and a sample promise a gain.
bool deflate_for(const Entry& e) {
  if (e.size == 0) return false;
  if (compression::is_compressed_extension(e.source)) return false;
  if (e.size <= compression::whole_sample_bytes) return true;
  return compression::sample(e.source, e.size).worth();
}

// Reads the source in pieces of up to 1 MiB, hashing the raw bytes and writing them into an
// in-memory entry. Failures to open or read are non-fatal and leave the file out. A cancel or an
// entry write failure is fatal and ends the job.
Preparation prepare(const Entry& e, const Cancel& cancel) {
  int err = 0;
  os::Fd fd = source_file::open_source(e.source, err);
  if (!fd) return CopyError{false, os::error_text(err)};
  const bool deflate = deflate_for(e);
  PreparedFile out{zip::Prepared(options_for(e, deflate), deflate ? e.size / 2 + 64 : e.size), {}};
  // The buffer is the file size capped at 1 MiB, with a minimum of 1 byte, so an empty file still
  // gets a usable buffer and its first read returns 0.
  std::string buf(std::max<std::uint64_t>(1, std::min<std::uint64_t>(e.size, block)), '\0');
  blake3::Hasher hash;
  for (;;) {
    if (cancel.is_set()) return CopyError{true, cancelled_text()};
    long long n = source_file::read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) return CopyError{false, os::error_text(errno)};
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    hash.update(piece);
    if (Status s = out.entry.write(piece); !s) return CopyError{true, write_error(s.error())};
  }
  if (Status s = out.entry.finish(); !s) return CopyError{true, write_error(s.error())};
  out.digest = hash.finalize();
  return out;
}

std::string unreadable_problem(const std::string& why, const fs::path& path) {
  return i18n::format(i18n::t("illisible ({}) : {}", "unreadable ({}): {}"), {why, os::utf8_lossy(path.native())});
}

// A batch of entries: its small files are prepared on the worker pool while the job's thread
// appends the batch before it, so reading and compressing never wait for writing.
struct Batch {
  // Indices into `job.entries`, in listing order. `ready` has one slot per index, and folders and
  // links keep monostate.
  std::vector<std::size_t> indices;
  std::uint64_t bytes = 0;  // of its files
  std::vector<Preparation> ready;
  tbb::task_group group;
  // Set while a task may still use this batch. The destructor then waits, so an early return never
  // frees a batch a worker is writing into.
  bool running = false;
  ~Batch() {
    if (running) group.wait();
  }
};

// `batches[filling]` collects entries while `*in_flight`, the other batch, is being prepared.
// `flush` swaps their roles.
struct Job {
  std::vector<Entry>& entries;
  std::vector<Item>& items;
  zip::Writer& zip;
  Writer& guard;
  Batch batches[2];
  int filling = 0;              // the batch entries are added to
  Batch* in_flight = nullptr;   // the batch being prepared, to be appended next
};

// `ready` is sized before the task runs, so each worker writes only its own slot. The task
// captures `job` and `b` by reference, and the wait in `append` or in `~Batch` keeps them alive
// long enough.
void start(Job& job, Batch& b) {
  b.ready.clear();
  b.ready.resize(b.indices.size());
  b.running = true;
  b.group.run([&job, &b] {
    const Cancel& cancel = job.guard.cancel();
    tbb::parallel_for(std::size_t(0), b.indices.size(), [&](std::size_t i) {
      const Entry& e = job.entries[b.indices[i]];
      if (e.kind == Entry::Kind::file) b.ready[i] = prepare(e, cancel);
    });
  });
}

// Waits for the batch's preparation, then appends its entries in order.
Status append(Job& job, Batch& b) {
  b.group.wait();
  b.running = false;
  for (std::size_t i = 0; i < b.indices.size(); ++i) {
    Entry& e = job.entries[b.indices[i]];
    if (e.kind == Entry::Kind::folder) {
      if (Status s = job.zip.add_directory(options_for(e, false)); !s) return fail(write_error(s.error()));
      continue;
    }
    if (e.kind == Entry::Kind::link) {
      if (Status s = job.zip.add_link(options_for(e, false), e.target); !s) return fail(write_error(s.error()));
      continue;
    }
    if (auto* bad = std::get_if<CopyError>(&b.ready[i])) {
      if (bad->fatal) return fail(bad->text);
      // An unreadable file becomes a problem of its item. No digest is set, so `expected_of`
      // leaves it out of verification.
      job.items[e.item].problems.push_back(unreadable_problem(bad->text, e.source));
      continue;
    }
    auto& file = std::get<PreparedFile>(b.ready[i]);
    if (Status s = job.zip.append(file.entry); !s) return fail(write_error(s.error()));
    e.digest = file.digest;
    b.ready[i] = std::monostate{};  // the compressed bytes are written: let them go
    // Progress advances by the whole file size; a failing tick ends the job with its status.
    if (Status s = job.guard.tick(e.size, e.name); !s) return s;
  }
  // Empties the batch so it can be filled again after the swap.
  b.indices.clear();
  b.ready.clear();
  b.bytes = 0;
  return ok();
}

// Closes the batch being filled: its preparation starts, and the one before it is appended.
Status flush(Job& job) {
  Batch& full = job.batches[job.filling];
  if (full.indices.empty()) return ok();
  start(job, full);
  Batch* before = std::exchange(job.in_flight, &full);
  job.filling ^= 1;
  return before ? append(job, *before) : ok();
}

// Everything added so far is in the archive (before a large file, and at the end).
Status drain(Job& job) {
  if (Status s = flush(job); !s) return s;
  Batch* last = std::exchange(job.in_flight, nullptr);
  return last ? append(job, *last) : ok();
}

// Writes the entry straight into the archive piece by piece. When the file cannot be opened, it
// becomes a problem and nothing is written. A read failure part way through aborts the started
// entry and becomes a problem. Neither case ends the job.
Status stream(Job& job, Entry& e) {
  int err = 0;
  os::Fd fd = source_file::open_source(e.source, err);
  if (!fd) {
    job.items[e.item].problems.push_back(unreadable_problem(os::error_text(err), e.source));
    return ok();
  }
  if (Status s = job.zip.start_file(options_for(e, deflate_for(e))); !s) return fail(write_error(s.error()));
  std::string buf(block, '\0');
  blake3::Hasher hash;
  for (;;) {
    long long n = source_file::read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      const std::string why = os::error_text(errno);
      if (Status s = job.zip.abort_file(); !s) return fail(write_error(s.error()));
      job.items[e.item].problems.push_back(i18n::format(
          i18n::t("lecture interrompue ({}) : {}", "read interrupted ({}): {}"), {why, os::utf8_lossy(e.source.native())}));
      return ok();
    }
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    hash.update(piece);
    if (Status s = job.zip.write(piece); !s) return fail(write_error(s.error()));
    // Progress here advances per piece, where batched files tick once per file.
    if (Status s = job.guard.tick(piece.size(), e.name); !s) return s;
  }
  if (Status s = job.zip.finish_file(); !s) return fail(write_error(s.error()));
  e.digest = hash.finalize();
  return ok();
}

// Cancel is checked before each entry. Folders and links count toward a batch's 1024 entries but
// add no bytes.
Status write_entries(Job& job) {
  for (std::size_t i = 0; i < job.entries.size(); ++i) {
    if (job.guard.cancel().is_set()) return fail(cancelled_text());
    Entry& e = job.entries[i];
    if (e.kind == Entry::Kind::file && e.size > batch_file_limit) {
      if (Status s = drain(job); !s) return s;
      if (Status s = stream(job, e); !s) return s;
      continue;
    }
    Batch& b = job.batches[job.filling];
    b.indices.push_back(i);
    if (e.kind == Entry::Kind::file) b.bytes += e.size;
    if (b.bytes >= batch_bytes || b.indices.size() >= batch_entries)
      if (Status s = flush(job); !s) return s;
  }
  return drain(job);
}

// Folders and links are expected with no digest and size 0. Files are expected only when they were
// appended and so have a digest.
std::vector<Expected> expected_of(const std::vector<Entry>& entries) {
  std::vector<Expected> out;
  for (const auto& e : entries) {
    if (e.kind != Entry::Kind::file) out.push_back({e.name, std::nullopt, 0});
    else if (e.digest) out.push_back({e.name, e.digest, e.size});
  }
  return out;
}

// Finishes, syncs and closes the archive, then reads it back from the disk.
Status write_and_verify(zip::Writer& zip, const fs::path& temp, Writer& guard, const std::vector<Entry>& entries) {
  if (Status s = zip.finish(); !s) return fail(write_error(s.error()));
  if (Status s = zip.flush(); !s) return fail(write_error(s.error()));
  if (::fsync(zip.fd()) != 0) return fail(write_error(os::error_text(errno)));
  // What is verified must come from the device, not from the pages just written.
  (void)::posix_fadvise(zip.fd(), 0, 0, POSIX_FADV_DONTNEED);
  zip.close();
  guard.start_verify();
  return verify(temp, expected_of(entries), guard);
}

// `readlink` does not terminate its buffer, so the length bounds the comparison. A target that
// fills the whole buffer counts as changed.
bool same_target(const Entry& e, const fs::path& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof buf && e.target == std::string_view(buf, static_cast<std::size_t>(n));
}

// Whether the sources are still as they were listed; what changed becomes a problem of its item.
void post_check(std::vector<Entry>& entries, std::vector<Item>& items) {
  for (const auto& e : entries) {
    struct statx now;
    bool same = source_file::read_meta(e.source, now);
    if (same) {
      switch (e.kind) {
        case Entry::Kind::folder: same = platform::mtime_ns(now) == platform::mtime_ns(e.meta); break;
        case Entry::Kind::file:
          same = platform::fingerprint(e.source, now) == platform::fingerprint(e.source, e.meta);
          break;
        case Entry::Kind::link: same = same_target(e, e.source); break;
      }
    }
    if (!same)
      items[e.item].problems.push_back(i18n::format(
          i18n::t("modifié pendant la compression : {}", "changed during compression: {}"), {os::utf8_lossy(e.source.native())}));
  }
  for (auto& item : items) {
    struct statx now;
    bool same = source_file::read_meta(item.path, now) && platform::fingerprint(item.path, now) == item.fingerprint;
    if (!same && item.problems.empty())
      item.problems.push_back(i18n::t("modifié pendant la compression", "changed during compression"));
  }
}

// Example: five problems give the first three joined by " · ", then " · and 2 more".
std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (std::size_t i = 0; i < problems.size() && i < 3; ++i) {
    if (i) out += " · ";
    out += problems[i];
  }
  if (problems.size() > 3)
    out += i18n::format(i18n::t(" · et {} autres", " · and {} more"), {std::to_string(problems.size() - 3)});
  return out;
}

// The listing's skipped items come first; every listed item then fails with the same message.
CompressReport failed_report(Listing& listing, const std::string& message, const Cancel& cancel) {
  CompressReport r;
  r.cancelled = cancel.is_set();
  r.items = std::move(listing.skipped);
  for (const auto& item : listing.items) {
    CompressedItem c;
    c.path = os::utf8_lossy(item.path.native());
    c.outcome = Outcome::failed;
    c.message = message;
    c.allocated = item.allocated;
    c.fingerprint = item.fingerprint;
    r.items.push_back(std::move(c));
  }
  return r;
}

// The archive's allocated size on disk, or 0 when it cannot be read.
std::uint64_t archive_bytes(const fs::path& path) {
  struct statx m;
  if (!source_file::read_meta_follow(path, m)) return 0;
  return platform::allocated_size(m);
}

// Whether the final name or the temporary file beside it is taken.
bool taken(const fs::path& folder, const std::string& name) {
  struct stat st;
  return ::stat(os::child_path(folder.native(), name).c_str(), &st) == 0 ||
         ::lstat(os::child_path(folder.native(), archive_names::temporary_name(name)).c_str(), &st) == 0;
}

// The first of `given`, "given (2)", "given (3)", ... from the `n`th on (1 = `given` itself) that
// is free; `n` is left on the one returned.
std::string free_name(const fs::path& folder, const std::string& given, std::uint64_t& n) {
  for (;; ++n) {
    std::string candidate = n < 2 ? given : archive_names::numbered(given, n);
    if (!taken(folder, candidate)) return candidate;
  }
}

// The temporary file is made exclusively: an existing one (another job's) is never emptied; the
// archive's name then moves on to the next free one.
os::Fd create_temporary(const fs::path& folder, const std::string& given, std::string& name, std::uint64_t& n,
                        int& err) {
  for (;;) {
    const std::string temp = os::child_path(folder.native(), archive_names::temporary_name(name));
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return os::Fd(fd);
    if (errno != EEXIST) {
      err = errno;
      return {};
    }
    ++n;
    name = free_name(folder, given, n);
  }
}

// Removes the temporary file on every way out but a successful rename.
struct TemporaryFile {
  fs::path path;
  bool keep = false;
  ~TemporaryFile() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

// The fallback covers values outside the enumerators.
std::string_view outcome_name(Outcome o) {
  switch (o) {
    case Outcome::verified: return "verified";
    case Outcome::partial: return "partial";
    case Outcome::failed: return "failed";
    case Outcome::skipped: return "skipped";
  }
  return "skipped";
}

Json to_json(const CompressedItem& i) {
  Json j = Json::object();
  j["path"] = i.path;
  j["outcome"] = outcome_name(i.outcome);
  j["message"] = or_null(i.message);
  j["files"] = i.files;
  j["allocated"] = i.allocated;
  j["fingerprint"] = i.fingerprint;
  return j;
}

Json to_json(const CompressReport& r) {
  Json j = Json::object();
  j["archive"] = or_null(r.archive);
  j["archiveBytes"] = r.archiveBytes;
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  j["files"] = r.files;
  j["verifiedAllocated"] = r.verifiedAllocated;
  j["saved"] = r.saved;
  j["cancelled"] = r.cancelled;
  return j;
}

// `done` counts only verified items, and `estimatedBytes` is the archive's allocated size.
Json journal_entry(const CompressReport& r) {
  Json items = Json::array();
  std::uint64_t done = 0;
  for (const auto& i : r.items) {
    items.push_back(to_json(i));
    if (i.outcome == Outcome::verified) ++done;
  }
  Json j = Json::object();
  j["kind"] = "compress";
  j["destination"] = or_null(r.archive);
  j["done"] = done;
  j["estimatedBytes"] = r.archiveBytes;
  j["cancelled"] = r.cancelled;
  j["items"] = std::move(items);
  return sorted(j);
}

// Returns an error when the destination is unusable, space is refused or the publish fails. A
// failure while writing or verifying instead returns a report marking every item failed. An empty
// listing returns a report with no archive.
Result<CompressReport> compress(const std::vector<std::string>& paths, const std::string& target,
                                std::optional<std::uint64_t> expected, const Cancel& cancel,
                                compression::Throttled& emit) {
  const fs::path target_path(target);
  const fs::path parent = target_path.parent_path();
  struct stat st;
  if (parent.empty() || ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(i18n::t("Dossier de destination introuvable.", "Destination folder not found."));
  fs::path folder = parent;
  // When `realpath` fails, the parent is used as given.
  if (char buf[PATH_MAX]; ::realpath(parent.c_str(), buf)) folder = buf;
  const std::string given_name = target_path.filename().native();
  if (given_name.empty() || given_name == "." || given_name == "..")
    return fail(i18n::t("Nom d'archive attendu.", "Archive name expected."));
  std::uint64_t number = 1;
  // This is only a first choice; `create_temporary` may move it on if another temporary file
  // appears meanwhile.
  std::string name = free_name(folder, given_name, number);

  auto space = platform::disk_space(folder);
  const std::uint64_t reserve = reserve_for(space ? std::optional<std::uint64_t>(space->total) : std::nullopt);
  // Space is checked only when an expected size is given and the disk can be queried; the check
  // uses a fresh reading of available space.
  if (expected)
    if (auto now = platform::disk_space(folder))
      if (auto refusal = space_refusal(*expected, now->available, reserve)) return fail(*refusal);

  Listing listing = list(paths, folder / name);
  if (listing.items.empty()) {
    CompressReport r;
    r.items = std::move(listing.skipped);
    return r;
  }

  // Progress totals count file bytes only.
  std::uint64_t total = 0;
  for (const auto& e : listing.entries)
    if (e.kind == Entry::Kind::file) total += e.size;
  Writer guard(folder, cancel, emit, total, reserve);

  int err = 0;
  os::Fd file = create_temporary(folder, given_name, name, number, err);
  if (!file) return failed_report(listing, write_error(os::error_text(err)), cancel);
  // Built after `create_temporary` because `name` may have changed there. From here on, every
  // return but the successful one unlinks the file.
  TemporaryFile temp{folder / archive_names::temporary_name(name)};
  zip::Writer zip(std::move(file), block);
  Job job{listing.entries, listing.items, zip, guard};
  Status written = write_entries(job);
  if (written) written = write_and_verify(zip, temp.path, guard, listing.entries);
  if (!written) return failed_report(listing, written.error(), cancel);

  // Runs after verification and before publishing, so a source changed meanwhile makes its item
  // partial, not the whole job failed.
  post_check(listing.entries, listing.items);
  auto final_path = publish(folder, archive_names::temporary_name(name), name);
  if (!final_path) return fail(write_error(final_path.error()));
  // Set only once the rename succeeded; a failed publish leaves `keep` false and the temporary
  // file is removed.
  temp.keep = true;

  CompressReport r;
  r.archive = os::utf8_lossy(final_path->native());
  r.archiveBytes = archive_bytes(*final_path);
  r.items = std::move(listing.skipped);
  bool any_verified = false;
  for (auto& item : listing.items) {
    CompressedItem c;
    c.path = os::utf8_lossy(item.path.native());
    c.files = item.files;
    c.allocated = item.allocated;
    c.fingerprint = item.fingerprint;
    r.files += item.files;
    if (item.problems.empty()) {
      c.outcome = Outcome::verified;
      r.verifiedAllocated += item.allocated;
      any_verified = true;
    } else {
      c.outcome = Outcome::partial;
      c.message = joined(item.problems);
    }
    r.items.push_back(std::move(c));
  }
  // Example: 10 MiB of verified items and a 4 MiB archive save 6 MiB. With no verified item, or an
  // archive at least as large, the saving is 0. `archiveBytes` includes the entries of partial
  // items too.
  r.saved = any_verified && r.verifiedAllocated > r.archiveBytes ? r.verifiedAllocated - r.archiveBytes : 0;
  return r;
}

}  // namespace zembrol::compressor
