/*
 * Drives in-place compression over the given paths. `walk` goes through each path, turns eligible
 * regular files into jobs, tallies the rest into `Skipped` and keeps the metadata of every folder
 * it enters. `compress` then runs the jobs in parallel, sampling files larger than
 * `unsampled_bytes` before handing them to `compress_file`. It merges each outcome into the item
 * for its given path under one mutex. Once every job is done, it sets back the times of each
 * folder that holds a compressed file, and it sums the report's totals from the items; the JSON
 * helpers turn that report into its reply and journal forms.
 */
#include "archive/inplace.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

#include <oneapi/tbb/parallel_for_each.h>

#include "archive/source_file.hpp"
#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::inplace {

namespace fs = std::filesystem;

namespace {

// A clock reading before the epoch gives 0 rather than wrapping around as unsigned.
std::uint64_t now_ns() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Every failure is counted, but only the first three messages are kept, so `failed` can exceed
// `errors.size()`.
void record(InPlaceItem& item, std::string message) {
  item.failed += 1;
  if (item.errors.size() < 3) item.errors.push_back(std::move(message));
}

std::string text_of(const std::string& path) { return os::utf8_lossy(path); }

// `folders` maps each folder path to the metadata read when the walk entered it; `compress` later
// uses it to put folder times back.
struct Walked {
  std::vector<Job> jobs;
  std::map<std::string, struct statx> folders;
};

// Sorts one file found by the walk into its count or into the jobs.
void classify(const std::string& path, const struct statx& m, std::size_t index, std::uint64_t start_ns,
              Skipped& skipped, Walked& out) {
  // Non-regular and empty files are dropped without being counted anywhere.
  if (!S_ISREG(m.stx_mode) || m.stx_size == 0) return;
  const auto a = source_file::attributes_of(m);
  if (a.sparse || a.compressed) {
    skipped.already += 1;
    return;
  }
  const std::uint64_t written = platform::mtime_ns(m);
  // A modification time after the job's start also counts as recent. Whole seconds are compared
  // after truncation: a file written 119.9 s before gives 119, which is recent; one written 120 s
  // before gives 120, which is eligible.
  if (written > start_ns || (start_ns - written) / 1000000000ULL < recent_seconds) {
    skipped.recent += 1;
    return;
  }
  // The extension test comes after the attribute and recency tests, so a recent `.zip` is counted
  // as recent, not as incompressible.
  if (compression::is_compressed_extension(path)) {
    skipped.incompressible += 1;
    return;
  }
  // `index` ties the job to its entry in `report.items`.
  out.jobs.push_back({m, path, index});
}

class Walker : public tree_walk::Visitor {
 public:
  Walker(InPlaceItem& item, std::size_t index, std::uint64_t start_ns, Skipped& skipped, Walked& out)
      : item_(item), index_(index), start_ns_(start_ns), skipped_(skipped), out_(out) {}

  // The folder's metadata is stored before its entries are visited, so the times kept are the ones
  // from before any file in it is rewritten.
  tree_walk::Step begin(tree_walk::Folder& f) override {
    out_.folders.emplace(f.path(), f.meta());
    return tree_walk::Step::enter;
  }

  tree_walk::Step entry(tree_walk::Folder& f, const tree_walk::Entry& e) override {
    // Links and mount points are passed over without any count, which is why `Skipped::linked`
    // stays zero.
    if (e.kind == tree_walk::Kind::link || e.mount) return tree_walk::Step::skip;
    const std::string path = f.child(e.name);
    if (e.kind == tree_walk::Kind::folder) {
      // A protected folder is listed by its text and is not entered.
      if (!compression::is_protected(path)) return tree_walk::Step::enter;
      skipped_.protected_.push_back(text_of(path));
      return tree_walk::Step::skip;
    }
    classify(path, e.meta, index_, start_ns_, skipped_, out_);
    return tree_walk::Step::enter;
  }

  void denied(tree_walk::Folder& f, std::string_view name, int) override {
    // An empty name means the folder itself could not be read; otherwise it is one of its entries.
    if (name.empty()) record(item_, i18n::format(i18n::t("dossier illisible : {}", "unreadable folder: {}"), {text_of(f.path())}));
    else record(item_, i18n::format(i18n::t("illisible : {}", "unreadable: {}"), {text_of(f.child(name))}));
  }

 private:
  InPlaceItem& item_;
  std::size_t index_;
  std::uint64_t start_ns_;
  Skipped& skipped_;
  Walked& out_;
};

// Each given path in order; the cancel is looked at between given paths only.
Walked walk(const std::vector<std::string>& paths, const Cancel& cancel, std::uint64_t start_ns,
            std::vector<InPlaceItem>& items, Skipped& skipped) {
  Walked out;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    // Cancel is checked only here, so a walk of one large folder that has already started runs to
    // its end.
    if (cancel.is_set()) break;
    // Precondition: `items` has one entry per path, in the same order, as `compress` builds it.
    InPlaceItem& item = items[index];
    std::string root = paths[index];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    struct statx m;
    // The following lookup comes first, so a missing path or a dangling link is reported as not
    // found; the lookup that does not follow links then reads the link itself.
    if (!source_file::read_meta_follow(root, m)) {
      record(item, i18n::t("introuvable", "not found"));
      continue;
    }
    if (!source_file::read_meta(root, m)) {
      record(item, i18n::format(i18n::t("illisible : {}", "unreadable: {}"), {text_of(root)}));
      continue;
    }
    // A given path that is itself a symlink is skipped with no record and no count.
    if (S_ISLNK(m.stx_mode)) continue;
    if (!S_ISDIR(m.stx_mode)) {
      classify(root, m, index, start_ns, skipped, out);
      continue;
    }
    if (compression::is_protected(root)) {
      skipped.protected_.push_back(text_of(root));
      continue;
    }
    Walker walker(item, index, start_ns, skipped, out);
    if (tree_walk::walk(root, tree_walk::Options{}, walker).root_error != 0)
      record(item, i18n::format(i18n::t("dossier illisible : {}", "unreadable folder: {}"), {text_of(root)}));
  }
  return out;
}

void restore_folder_times(const std::string& folder, const struct statx& m) {
  // With `O_NOFOLLOW`, a folder that has been replaced by a symlink is not opened; every failure
  // here is silent.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct timespec times[2] = {{m.stx_atime.tv_sec, m.stx_atime.tv_nsec}, {m.stx_mtime.tv_sec, m.stx_mtime.tv_nsec}};
  (void)::futimens(fd, times);
  ::close(fd);
}

}  // namespace

std::string unsupported_text() {
  return i18n::t("ce disque ne permet pas la compression sur place (btrfs requis)",
                 "this drive does not support in-place compression (btrfs required)");
}

Hashed hash_file(const fs::path& path, const Cancel& cancel) {
  Hashed out;
  int err = 0;
  // `open_source` refuses links and non-regular files, and `err` then holds the reason.
  os::Fd fd = source_file::open_source(path, err);
  if (!fd) {
    out.error = os::error_text(err);
    return out;
  }
  std::string buf(1048576, '\0');
  blake3::Hasher hash;
  for (;;) {
    // Cancel is checked before each 1 MiB read, so a cancelled hash reports neither a digest nor
    // an error.
    if (cancel.is_set()) {
      out.kind = Hashed::Kind::cancelled;
      return out;
    }
    long long n = source_file::read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      out.error = os::error_text(errno);
      return out;
    }
    if (n == 0) break;
    hash.update(buf.data(), static_cast<std::size_t>(n));
    // `bytes` is kept so that two hashes can also be compared by length.
    out.bytes += static_cast<std::uint64_t>(n);
  }
  out.kind = Hashed::Kind::done;
  out.digest = hash.finalize();
  return out;
}

InPlaceReport compress(const std::vector<std::string>& paths, const Cancel& cancel, compression::Throttled& emit) {
  // The start time is taken once, and the recency of every file is measured against it.
  const std::uint64_t start = now_ns();
  InPlaceReport report;
  for (const auto& p : paths) report.items.push_back(InPlaceItem{text_of(p)});
  Walked walked = walk(paths, cancel, start, report.items, report.skipped);

  std::uint64_t total = 0;
  // `total` is the sum of job sizes, used only for progress.
  for (const auto& j : walked.jobs) total += j.meta.stx_size;
  std::atomic<std::uint64_t> done{0};
  std::mutex lock;
  std::set<std::string> parents;

  // `lock` guards `report.items`, `report.skipped` and `parents`; `walked.folders` is only read
  // during the loop.
  tbb::parallel_for_each(walked.jobs.begin(), walked.jobs.end(), [&](const Job& job) {
    if (cancel.is_set()) return;
    Outcome o;
    // For example, a 65536-byte file goes straight to the file system, while a 65537-byte one is
    // sampled first. A sample error becomes a failure, and a sample not worth compressing becomes
    // incompressible without the file being touched.
    if (job.meta.stx_size <= unsampled_bytes) {
      o = compress_file(job.path, job, cancel);
    } else {
      compression::Sample s = compression::sample(job.path, job.meta.stx_size);
      if (s.kind == compression::Sample::Kind::error) {
        o.kind = Outcome::Kind::failed;
        o.message = i18n::format(i18n::t("illisible : {}", "unreadable: {}"), {text_of(job.path.native())});
      } else if (!s.worth()) {
        o.kind = Outcome::Kind::incompressible;
      } else {
        o = compress_file(job.path, job, cancel);
      }
    }
    {
      std::lock_guard g(lock);
      InPlaceItem& item = report.items[job.item];
      switch (o.kind) {
        case Outcome::Kind::compressed:
          item.files += 1;
          item.before += o.before;
          item.after += o.after;
          // Only folders of files that were actually compressed get their times restored.
          parents.insert(job.path.parent_path().native());
          break;
        case Outcome::Kind::incompressible: report.skipped.incompressible += 1; break;
        case Outcome::Kind::already: report.skipped.already += 1; break;
        case Outcome::Kind::locked: report.skipped.locked += 1; break;
        // Cancelled jobs are counted nowhere.
        case Outcome::Kind::cancelled: break;
        case Outcome::Kind::failed: record(item, text_of(job.path.native()) + " : " + o.message); break;
      }
    }
    // `fetch_add` returns the value before the addition, so adding the size again gives the
    // running total including this job, e.g. 100 done + 50 → 150. A job that returned at the
    // cancel check adds nothing.
    std::uint64_t now = done.fetch_add(job.meta.stx_size) + job.meta.stx_size;
    emit(compression::progress("inPlace", now, total, text_of(job.path.native())));
  });

  // Only folders entered by a `Walker` have an entry, so the parent of a file given directly is
  // left as it is.
  for (const auto& folder : parents)
    if (auto it = walked.folders.find(folder); it != walked.folders.end()) restore_folder_times(folder, it->second);

  for (const auto& i : report.items) {
    report.files += i.files;
    report.before += i.before;
    report.after += i.after;
    report.failed += i.failed;
  }
  // `saved` is clamped at zero if the sizes after exceed the sizes before.
  report.saved = report.before > report.after ? report.before - report.after : 0;
  // Reflects the flag at the end, so a cancel that arrives after the last job still marks the
  // report as cancelled.
  report.cancelled = cancel.is_set();
  return report;
}

Json to_json(const InPlaceItem& i) {
  Json j = Json::object();
  j["path"] = i.path;
  j["files"] = i.files;
  j["before"] = i.before;
  j["after"] = i.after;
  j["failed"] = i.failed;
  j["errors"] = i.errors;
  return j;
}

Json to_json(const Skipped& s) {
  Json j = Json::object();
  j["already"] = s.already;
  j["incompressible"] = s.incompressible;
  j["linked"] = s.linked;
  j["recent"] = s.recent;
  j["locked"] = s.locked;
  j["cloudOnly"] = s.cloudOnly;
  j["protected"] = s.protected_;
  return j;
}

Json to_json(const InPlaceReport& r) {
  Json j = Json::object();
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  j["files"] = r.files;
  j["before"] = r.before;
  j["after"] = r.after;
  j["saved"] = r.saved;
  j["failed"] = r.failed;
  j["skipped"] = to_json(r.skipped);
  j["cancelled"] = r.cancelled;
  return j;
}

Json journal_entry(const InPlaceReport& r) {
  Json items = Json::array();
  for (const auto& i : r.items) {
    Json e = Json::object();
    e["path"] = i.path;
    // "done" if any file was compressed, otherwise "failed" if anything failed, otherwise
    // "skipped".
    e["outcome"] = i.files > 0 ? "done" : i.failed > 0 ? "failed" : "skipped";
    // The bytes saved for this item, clamped at zero.
    e["allocated"] = i.before > i.after ? i.before - i.after : 0;
    e["message"] = i.errors.empty() ? Json(nullptr) : Json(i.errors.front());
    items.push_back(std::move(e));
  }
  Json j = Json::object();
  j["kind"] = "compressInPlace";
  j["done"] = r.files;
  j["estimatedBytes"] = r.saved;
  j["cancelled"] = r.cancelled;
  j["items"] = std::move(items);
  return sorted(j);
}

}  // namespace zembrol::inplace
