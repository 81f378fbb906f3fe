// The verified copy of chosen items to an archive destination.
#include "archive/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "archive/names.hpp"
#include "archive/source_file.hpp"
#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"
#include "core/byte_size.hpp"

namespace zembrol::archive {

namespace fs = std::filesystem;

namespace {

// One mebibyte (2^20 bytes). It is the buffer size for both the copy and the read-back, so each
// read or write step handles at most this much.
constexpr std::size_t block = 1048576;

// Gives the text written into the report's JSON. The return after the switch covers a value
// outside the three enumerators, which is reported as "failed".
const char* outcome_name(ArchiveOutcome o) {
  switch (o) {
    case ArchiveOutcome::verified: return "verified";
    case ArchiveOutcome::skipped: return "skipped";
    case ArchiveOutcome::failed: return "failed";
  }
  return "failed";
}

// Path text for reports and progress. The native bytes go through os::utf8_lossy, so a name that
// is not valid UTF-8 still yields text.
std::string text_of(const fs::path& p) { return os::utf8_lossy(p.native()); }

// Builds a failed Status from a French/English pair. i18n::t picks the language and `detail` fills
// the single {} slot.
Status with_text(const char* fr, const char* en, const std::string& detail) {
  return fail(i18n::format(i18n::t(fr, en), {detail}));
}

std::string cannot_create_text(const std::string& why) {
  return i18n::format(i18n::t("Création du dossier impossible dans la destination : {}",
                              "Cannot create the folder in the destination: {}"),
                      {why});
}

// Gives an errno the same "cannot create the folder" wording that claim and run use.
Status cannot_create(int err) { return fail(cannot_create_text(os::error_text(err))); }

// realpath resolves links and ".." when the path exists. When it fails, for example for a path not
// yet created, the text falls back to os::absolute_text, so the comparison still has something to
// work on.
std::string real_text(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return os::absolute_text(p);
}

// Checks both directions. Archiving /home/u into /home/u/backup would copy the destination into
// itself, and archiving /home/u/backup/x into /home/u would put the item inside its own copy;
// either case makes this true.
bool overlap(const fs::path& item, const fs::path& destination) {
  const std::string a = real_text(item), b = real_text(destination);
  return os::path_within(a, b) || os::path_within(b, a);
}

// fsync on a directory descriptor makes the names created in it durable. errno is saved before
// close so that close cannot replace the error that gets reported.
Status sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os::error_text(errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return fail(os::error_text(e));
  return ok();
}

// Removes a failed copy (only what this job created: `made`, when it got that far), then the
// folders above it while they are empty, up to but not including "Zembrol Archive".
void remove_copy(const std::optional<fs::path>& made, const fs::path& target, const fs::path& archive_root) {
  if (made) {
    int err = 0;
    // The parent is opened without following links, and fstatat uses AT_SYMLINK_NOFOLLOW. A link
    // found at `made` is therefore removed itself, never what it points to.
    os::Parent parent = os::open_parent_nofollow(*made, err);
    struct stat st;
    if (parent.fd && ::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) (void)os::remove_tree(parent.fd.get(), parent.name, st, "");
      else ::unlinkat(parent.fd.get(), parent.name.c_str(), 0);
    }
  }
  // rmdir only removes empty folders, so the climb stops at the first folder that still holds
  // something or cannot be removed.
  for (fs::path up = target.parent_path(); os::strictly_inside(up, archive_root); up = up.parent_path())
    if (::rmdir(up.c_str()) != 0) break;
}

// What claim took: the final path, and for a file item its open descriptor. A folder item leaves
// the descriptor empty. os::Fd closes it when the Claimed is destroyed.
struct Claimed {
  fs::path target;
  os::Fd fd;  // the created file for a file item
};

// Takes the first free name for the copy (report.docx, report (2).docx, ...), creating it at once
// so that no other job can take it; a file item's file stays open for the copy.
Result<Claimed> claim(const fs::path& base, bool folder) {
  const std::string name = base.filename().native();
  // n == 1 tries the plain name and later rounds try archive_names::numbered. mkdir and
  // O_CREAT|O_EXCL test for existence and create in one step. Only EEXIST moves on to the next
  // number; any other error ends the claim. O_NOFOLLOW also makes a link already sitting at the
  // name count as taken.
  for (std::uint64_t n = 1;; ++n) {
    const std::string candidate = n > 1 ? archive_names::numbered(name, n) : name;
    fs::path target = base.parent_path() / candidate;
    if (folder) {
      if (::mkdir(target.c_str(), 0755) == 0) return Claimed{target, {}};
      if (errno != EEXIST) return fail(cannot_create_text(os::error_text(errno)));
    } else {
      int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0) return Claimed{target, os::Fd(fd)};
      if (errno != EEXIST)
        return fail(i18n::format(
            i18n::t("Écriture impossible dans la destination : {}", "Cannot write to the destination: {}"),
            {os::error_text(errno)}));
    }
  }
}

// The folders from `folder` up to the destination, each synced so the copy's names are on disk.
Status sync_up(fs::path folder, const fs::path& destination) {
  // Syncs `folder` first, then each parent. It stops after the first folder that is not strictly
  // inside `destination`. For example, with dest/Zembrol Archive/Docs, it syncs Docs, then Zembrol
  // Archive, then dest.
  for (;; folder = folder.parent_path()) {
    if (Status s = sync_folder(folder); !s)
      return fail(i18n::format(i18n::t("Écriture non confirmée : {}", "Write not confirmed: {}"), {s.error()}));
    if (!os::strictly_inside(folder, destination)) return ok();
  }
}

// An unset or empty HOME gives an empty path, and target_for then places every item by its names
// from the root.
std::string home_text() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return {};
  return platform::node_text(h);
}

}  // namespace

Json to_json(const ArchivedItem& i) {
  Json j = Json::object();
  j["path"] = i.path;
  j["archivedTo"] = or_null(i.archivedTo);
  j["outcome"] = outcome_name(i.outcome);
  j["message"] = or_null(i.message);
  j["bytes"] = i.bytes;
  j["files"] = i.files;
  j["fingerprint"] = i.fingerprint;
  return j;
}

Json to_json(const ArchiveReport& r) {
  Json j = Json::object();
  j["destination"] = r.destination;
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  j["verified"] = r.verified;
  j["bytes"] = r.bytes;
  j["cancelled"] = r.cancelled;
  return j;
}

Json to_json(const ArchiveProgress& p) {
  Json j = Json::object();
  j["doneBytes"] = p.doneBytes;
  j["totalBytes"] = p.totalBytes;
  j["current"] = p.current;
  return j;
}

// Reuses the item JSON, but names the counters "done" and "estimatedBytes" and adds "kind". The
// whole object goes through sorted before it is returned.
Json journal_entry(const ArchiveReport& r) {
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  Json j = Json::object();
  j["kind"] = "archive";
  j["destination"] = r.destination;
  j["done"] = r.verified;
  j["estimatedBytes"] = r.bytes;
  j["cancelled"] = r.cancelled;
  j["items"] = std::move(items);
  return sorted(j);
}

std::optional<std::string> space_refusal(std::uint64_t total, std::uint64_t available) {
  // Requires a 1% margin. A total of 1000000 bytes needs at least 1010000 available. total / 100
  // truncates, so a total under 100 bytes gets no margin.
  if (total + total / 100 <= available) return std::nullopt;
  return i18n::format(i18n::t("Espace insuffisant dans la destination : {} nécessaires, {} disponibles.",
                              "Not enough space in the destination: {} needed, {} available."),
                      {human(total), human(available)});
}

std::uint64_t total_size(const fs::path& path) {
  struct statx m;
  // Unreadable metadata or a link counts 0. Any other non-folder counts its size only if it is a
  // regular file, so FIFOs and devices count 0.
  if (!source_file::read_meta(path, m) || S_ISLNK(m.stx_mode)) return 0;
  if (!S_ISDIR(m.stx_mode)) return S_ISREG(m.stx_mode) ? m.stx_size : 0;
  std::uint64_t total = 0;
  // The walk enters every folder it reaches and adds the length of each entry classed as a file.
  tree_walk::each(path, tree_walk::Options{}, [&](tree_walk::Folder&, const tree_walk::Entry& e) {
    if (e.kind == tree_walk::Kind::file) total += e.meta.stx_size;
    return tree_walk::Step::enter;
  });
  return total;
}

fs::path target_for(const fs::path& item, const fs::path& destination, const fs::path& home) {
  const std::string text = platform::node_text(item.native());
  const std::string home_text = home.empty() ? std::string() : platform::node_text(home.native());
  fs::path relative;
  // Examples with home /home/ana: the item /home/ana/Docs/a.txt gives Docs/a.txt, and the item
  // /home/ana itself gives ana. A home of "/" is ignored, so /mnt/x/y gives mnt/x/y. Dropping ".",
  // ".." and the root keeps the result below the archive folder.
  if (!home_text.empty() && home_text != "/" && os::path_within(text, home_text)) {
    relative = text.size() > home_text.size() ? fs::path(text.substr(home_text.size() + 1))
                                              : fs::path(home_text).filename();
  } else {
    for (const auto& part : fs::path(text)) {
      const std::string& s = part.native();
      if (s.empty() || s == "/" || s == "." || s == "..") continue;
      relative /= part;
    }
  }
  return destination / archive_folder / relative;
}

// A claimed_fd of 0 or more is written to directly. Otherwise the target is created with O_EXCL,
// so an existing file is never overwritten. The hash of the written bytes is built in the same
// pass as the copy.
Status Copier::file(const fs::path& source, const fs::path& target, int claimed_fd) {
  int err = 0;
  os::Fd in = source_file::open_source(source, err);
  if (!in) return with_text("Lecture impossible : {}", "Cannot read: {}", os::error_text(err));
  os::Fd own;
  int out = claimed_fd;
  if (out < 0) {
    own = os::Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!own)
      return with_text("Écriture impossible dans la destination : {}", "Cannot write to the destination: {}",
                       os::error_text(errno));
    out = own.get();
  }
  std::string buf(block, '\0');
  blake3::Hasher written;
  for (;;) {
    // Cancellation is checked before each block, so it takes effect within one block of data.
    if (cancel_.is_set()) {
      ::unlink(target.c_str());
      return fail(i18n::t("Annulé.", "Cancelled."));
    }
    long long n = source_file::read_some(in.get(), buf.data(), buf.size());
    if (n < 0) return with_text("Lecture impossible : {}", "Cannot read: {}", os::error_text(errno));
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    written.update(piece);
    if (Status s = os::write_all(out, piece); !s)
      return with_text("Écriture impossible (destination pleine ?) : {}", "Cannot write (destination full?): {}", s.error());
    // written_ counts bytes for the whole job. Progress therefore shows job-wide bytes against
    // total_, which run measured before any copy.
    written_ += piece.size();
    progress_(ArchiveProgress{written_, total_, text_of(source)});
  }
  struct stat st;
  if (::fstat(in.get(), &st) == 0) {
    // UTIME_OMIT leaves the access time as it is, and only the source's modification time is
    // applied. A failure here does not fail the copy.
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out, times);
  }
  // The copy is synced before the drop hint, because only pages already written back can be
  // evicted by POSIX_FADV_DONTNEED.
  if (::fsync(out) != 0) return with_text("Écriture non confirmée : {}", "Write not confirmed: {}", os::error_text(errno));
  // The read-back must come from the device, not from the pages just written.
  (void)::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
  // Closes the write descriptor only when this call opened it. A claimed descriptor stays owned by
  // the caller's Claimed.
  own = os::Fd();

  os::Fd back(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!back)
    return with_text("Relecture de la copie impossible : {}", "Cannot read back the copy: {}", os::error_text(errno));
  blake3::Hasher reread;
  for (;;) {
    long long n = source_file::read_some(back.get(), buf.data(), buf.size());
    if (n < 0)
      return with_text("Relecture de la copie impossible : {}", "Cannot read back the copy: {}", os::error_text(errno));
    if (n == 0) break;
    reread.update(buf.data(), static_cast<std::size_t>(n));
  }
  // Compares the BLAKE3 digest of the bytes written with that of the bytes read back. The source
  // is not read again, so this checks the write path, not later changes to the source.
  if (written.finalize() != reread.finalize())
    return fail(i18n::t("La copie ne correspond pas à l'original (empreinte différente).",
                        "The copy does not match the original (different checksum)."));
  // Only files whose read-back matched are counted, so run can take the difference of files() as
  // an item's file count.
  files_ += 1;
  return ok();
}

namespace {

// Copies a folder's tree below a target folder that already exists: each folder is created when
// the walk reaches it, each file copied as its entry comes, in the byte order of the names. The
// first error stops the walk.
class TreeCopy : public tree_walk::Visitor {
 public:
  TreeCopy(Copier& copier, std::string source, fs::path target)
      : copier_(copier), source_(std::move(source)), target_(std::move(target)) {}

  // Depth 0 is the root, whose target already exists, either claimed or made by Copier::tree.
  // Deeper folders are made with mkdir, which fails if the name exists, so a copy never merges
  // into an existing folder.
  tree_walk::Step begin(tree_walk::Folder& f) override {
    if (error_) return tree_walk::Step::stop;
    const fs::path to = target_of(f.path());
    if (f.depth() > 0 && ::mkdir(to.c_str(), 0755) != 0) return failed(cannot_create(errno));
    folders_.push_back(to);
    return tree_walk::Step::enter;
  }

  // A link or mount point stops the whole copy instead of being skipped, so an item is verified
  // only when all of its content was copied. Folders are only entered here, because begin creates
  // them.
  tree_walk::Step entry(tree_walk::Folder& f, const tree_walk::Entry& e) override {
    if (error_) return tree_walk::Step::stop;
    const std::string from = f.child(e.name);
    if (e.kind == tree_walk::Kind::link || e.mount)
      return failed(with_text("Lien symbolique non archivé : {}", "Symbolic link not archived: {}", os::utf8_lossy(from)));
    if (e.kind == tree_walk::Kind::folder) return tree_walk::Step::enter;
    if (Status s = copier_.file(from, target_of(from)); !s) return failed(std::move(s));
    return tree_walk::Step::enter;
  }

  // An empty name means the folder itself could not be read; otherwise one entry in it could not
  // be read. Only the first error is kept.
  void denied(tree_walk::Folder&, std::string_view name, int err) override {
    if (error_) return;
    if (name.empty()) error_ = with_text("Dossier illisible : {}", "Unreadable folder: {}", os::error_text(err));
    else error_ = fail(os::error_text(err));
  }

  // The first error, or nothing; then the copied folders, deepest first, synced to the disk.
  Status finish(bool cancelled) {
    // A recorded error takes precedence over cancellation.
    if (error_) return std::move(*error_);
    if (cancelled) return fail(i18n::t("Annulé.", "Cancelled."));
    // folders_ holds parents before their children, so walking it in reverse syncs each child
    // before its parent.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
      if (Status s = sync_folder(*it); !s) return with_text("Écriture non confirmée : {}", "Write not confirmed: {}", s.error());
    return ok();
  }

 private:
  // Removes the source prefix and its separator. With source_ "/a/b", the path "/a/b/c/d" maps to
  // target_/"c/d". For the root path itself, std::min keeps substr within range and gives an empty
  // suffix.
  fs::path target_of(const std::string& path) const { return target_ / path.substr(std::min(path.size(), source_.size() + 1)); }
  tree_walk::Step failed(Status s) {
    error_ = std::move(s);
    return tree_walk::Step::stop;
  }

  Copier& copier_;
  std::string source_;
  fs::path target_;
  std::optional<Status> error_;
  std::vector<fs::path> folders_;
};

}  // namespace

Status Copier::tree(const fs::path& source, const fs::path& target, bool claimed, int claimed_fd) {
  struct statx m;
  if (!source_file::read_meta(source, m)) return fail(os::error_text(errno));
  const auto a = source_file::attributes_of(m);
  if (a.link) return with_text("Lien symbolique non archivé : {}", "Symbolic link not archived: {}", text_of(source));
  // A claimed_fd is passed on only for a claimed target; otherwise file creates the target itself.
  if (!a.folder) return file(source, target, claimed ? claimed_fd : -1);
  if (!claimed && ::mkdir(target.c_str(), 0755) != 0) return cannot_create(errno);
  std::string root = source.native();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  TreeCopy copy(*this, root, target);
  tree_walk::Options options;
  options.cancel = &cancel_;
  // The cancel flag lets the walk stop early, and sorted makes entries arrive in the byte order of
  // their names.
  options.sorted = true;
  auto outcome = tree_walk::walk(root, options, copy);
  // root_error is set when the walk could not read the root folder at all.
  if (outcome.root_error != 0)
    return with_text("Dossier illisible : {}", "Unreadable folder: {}", os::error_text(outcome.root_error));
  return copy.finish(outcome.cancelled);
}

Result<ArchiveReport> run(const std::vector<std::string>& paths, const std::string& destination, const Cancel& cancel,
                          const ProgressFn& progress) {
  struct stat st;
  // stat follows links, so a link to a folder is accepted as a destination.
  if (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(i18n::t("Destination introuvable : branchez le disque ou ouvrez l'application pCloud ou Google Drive.",
                        "Destination not found: connect the drive or open the pCloud or Google Drive app."));
  const fs::path home = home_text();
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  // Each size is measured once, before any copy. The sizes feed the space check, and each verified
  // item reports its own measured size rather than the bytes written.
  for (const auto& p : paths) {
    sizes.push_back(total_size(p));
    total += sizes.back();
  }
  // When disk_space gives nothing, the job goes ahead without a space check.
  if (auto space = platform::disk_space(destination))
    if (auto refusal = space_refusal(total, space->available)) return fail(*refusal);

  Copier copier(cancel, progress, total);
  ArchiveReport report;
  report.destination = destination;
  const fs::path archive_root = fs::path(destination) / archive_folder;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ArchivedItem item;
    item.path = os::utf8_lossy(paths[i]);
    // The lambda pushes a copy of the item immediately, so the caller only needs to continue.
    auto skip = [&](std::string message) {
      item.outcome = ArchiveOutcome::skipped;
      item.message = std::move(message);
      report.items.push_back(item);
    };
    // Once cancel is set, every remaining path is still reported as skipped, so the report keeps
    // one entry per path.
    if (cancel.is_set()) {
      report.cancelled = true;
      skip(i18n::t("Annulé avant la copie.", "Cancelled before copying."));
      continue;
    }
    struct statx m;
    if (!source_file::read_meta(paths[i], m)) {
      skip(i18n::t("Élément introuvable.", "Item not found."));
      continue;
    }
    if (overlap(paths[i], destination)) {
      skip(i18n::t("L'élément et la destination se recouvrent.", "The item and the destination overlap."));
      continue;
    }
    const std::string fingerprint = platform::fingerprint(paths[i], m);
    const fs::path base = target_for(paths[i], destination, home);
    // Every exit from here on is a failure unless the copy succeeds.
    item.outcome = ArchiveOutcome::failed;
    // Creates the chain of parent folders below the destination. The item's own name is left for
    // claim.
    if (Status made = os::create_folders(base.parent_path()); !made) {
      item.message = cannot_create_text(made.error());
      report.items.push_back(item);
      continue;
    }
    item.fingerprint = fingerprint;
    const auto a = source_file::attributes_of(m);
    Status copied = ok();
    std::optional<fs::path> made;
    if (a.folder || (S_ISREG(m.stx_mode) && !a.link)) {
      if (auto claimed = claim(base, a.folder); !claimed) {
        copied = fail(claimed.error());
      } else {
        made = claimed->target;
        const std::uint64_t before = copier.files();
        // The file count comes from the difference of the job-wide counter taken before and after
        // the copy.
        copied = copier.tree(paths[i], *made, true, claimed->fd.get());
        // After the content, the new name and its parent folders up to the destination are synced.
        if (copied) copied = sync_up(made->parent_path(), destination);
        item.files = copier.files() - before;
      }
    } else {
      // A link (or a FIFO, a device): refused before anything is created.
      copied = copier.tree(paths[i], base);
    }
    if (copied) {
      item.outcome = ArchiveOutcome::verified;
      item.archivedTo = text_of(*made);
      item.bytes = sizes[i];
      report.verified += 1;
      report.bytes += item.bytes;
    } else {
      // Without `made`, climbing from base still removes the empty folders that create_folders
      // made for this item.
      remove_copy(made, made ? *made : base, archive_root);
      if (cancel.is_set()) report.cancelled = true;
      // The copy was removed, so no files remain from this item.
      item.files = 0;
      item.message = copied.error();
    }
    report.items.push_back(item);
  }
  return report;
}

}  // namespace zembrol::archive
