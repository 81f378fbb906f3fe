#pragma once
// The one walk of a folder tree, used by every part of Zembrol that reads a tree.
//
// - Every folder is opened relative to its parent's descriptor and listed with getdents64, then
//   each entry is read with one statx relative to the folder: paths never grow past PATH_MAX, and
//   a link swapped in is never followed. A folder replaced since its parent was listed is not read
//   (it goes to `denied` with ESTALE).
// - Links are entries, never followed. A folder that is the root of another mount is an entry
//   with `mount` set and is never entered; the root of the walk itself may be one.
// - Folders waiting to be listed live on an explicit stack: a deep tree costs memory, never call
//   stack, and a folder's descriptor stays open only until its subfolders are open.
// - The cancel token is looked at before each folder is listed. After a cancel or a `stop`, no
//   callback comes any more.
// - Names are the bytes the system gives (not necessarily UTF-8), viewed in the listing buffer:
//   valid during the call only. So are a Folder's path and metadata.
// - A folder that cannot be opened or read to its end, and an entry whose metadata cannot be
//   read, go to `denied`; an entry removed between the listing and its statx is left out.
// - Parallel walks call each visitor from one thread only (per-thread state needs no lock), but
//   `done` may come on any visitor: the one whose thread finished the folder's last subfolder.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"

namespace zembrol::tree_walk {

// What a visitor answers. For a folder entry, `skip` leaves it unentered; for the other calls it
// means the same as `enter` unless said otherwise. `stop` ends the whole walk at once.
enum class Step : std::uint8_t { enter, skip, stop };

// `unknown` only where the listing alone is looked at (`wanted`), on file systems that do not say.
enum class Kind : std::uint8_t { file, folder, link, other, unknown };

inline constexpr unsigned max_counters = 8;

namespace detail {
struct Node;
struct Worker;
class Engine;
}  // namespace detail

struct Entry {
  std::string_view name;
  const struct statx& meta;
  Kind kind;
  bool mount = false;  // a folder that is the root of another mount: listed, never entered

  // For a folder entry about to be entered: adds to one of its counters before anything below it
  // is counted (its own size, say). Ignored for other entries.
  void seed(unsigned counter, std::uint64_t n) const {
    if (start_ && counter < max_counters) start_[counter] += n;
  }

 private:
  friend class detail::Engine;
  Entry(std::string_view n, const struct statx& m, Kind k, bool at_mount, std::uint64_t* start)
      : name(n), meta(m), kind(k), mount(at_mount), start_(start) {}
  std::uint64_t* start_;
};

// The folder a callback is about.
class Folder {
 public:
  // The root: its path as given.
  std::string_view name() const;
  // The root's path as given, then the names below it joined with "/".
  const std::string& path() const;
  // The path of an entry of this folder.
  std::string child(std::string_view name) const;
  unsigned depth() const;  // 0 for the root
  // The folder's open descriptor and its own metadata, read through it, while it is listed (in
  // begin, entry, listed, and denied about its entries); -1 and unusable in done, and in denied
  // when the folder could not be opened.
  int fd() const { return fd_; }
  const struct statx& meta() const;
  // The folder's counters (Options::counters of them). What is added to a folder is added to its
  // parent's totals when the folder is done, so `total` in done holds everything below it.
  void add(unsigned counter, std::uint64_t n);
  std::uint64_t total(unsigned counter) const;

  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

 private:
  friend class detail::Engine;
  Folder(detail::Node* node, detail::Worker* worker, int fd) : node_(node), worker_(worker), fd_(fd) {}

  detail::Node* node_;
  detail::Worker* worker_;
  int fd_;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Before a folder is listed: `skip` leaves it unlisted (done still comes).
  virtual Step begin(Folder&) { return Step::enter; }
  // Before an entry's statx, from its name and the listing's type: false leaves it out unread
  // (a walk that wants only folders saves the statx of every file).
  virtual bool wanted(Folder&, std::string_view /*name*/, Kind /*listed*/) { return true; }
  virtual Step entry(Folder&, const Entry&) { return Step::enter; }
  // After the folder's last entry: `skip` drops the subfolders it was to enter.
  virtual Step listed(Folder&) { return Step::enter; }
  // `name` empty: the folder itself could not be opened or read to its end.
  virtual void denied(Folder&, std::string_view /*name*/, int /*error*/) {}
  // The folder and everything below it are finished.
  virtual void done(Folder&) {}
};

struct Options {
  const Cancel* cancel = nullptr;
  // What statx reads of every entry and folder (type and inode are always read).
  unsigned mask = STATX_BASIC_STATS;
  unsigned counters = 0;  // per folder, at most max_counters
  bool sorted = false;    // each folder's entries in the byte order of their names
  bool follow_root_link = false;  // the root may be a link to a folder; nothing below is followed
  // Parallel walks: threads started at once (0: one per visitor). `more`, when set, is asked once
  // they run and gives the total wanted, at most one per visitor.
  unsigned threads = 0;
  std::function<unsigned()> more;
  // Called on the calling thread at once and then every `tick_every` while the walk runs (between
  // folders in a sequential walk); never after it has ended.
  std::function<void()> tick;
  std::chrono::milliseconds tick_every{250};
};

struct Outcome {
  // Why the root could not be listed (ELOOP: a link; ENOTDIR: not a folder); 0 when it was.
  // Nothing is visited then.
  int root_error = 0;
  bool cancelled = false;
  bool stopped = false;
  std::uint64_t folders = 0;  // folders listed
  std::uint64_t denied = 0;   // calls of `denied`
  bool complete() const { return root_error == 0 && !cancelled && !stopped; }
};

// On the calling thread, depth first: a folder's entries, then its first subfolder's, and so on.
Outcome walk(const std::filesystem::path& root, const Options& options, Visitor& visitor);

// One thread per visitor (see Options::threads and `more`); the calling thread only ticks.
Outcome walk_parallel(const std::filesystem::path& root, const Options& options,
                      std::span<Visitor* const> visitors);

template <class V>
Outcome walk_parallel(const std::filesystem::path& root, const Options& options, std::vector<V>& visitors) {
  std::vector<Visitor*> list;
  list.reserve(visitors.size());
  for (auto& v : visitors) list.push_back(&v);
  return walk_parallel(root, options, std::span<Visitor* const>(list));
}

// The plainest form: on the calling thread, one call per entry.
Outcome each(const std::filesystem::path& root, const Options& options,
             const std::function<Step(Folder&, const Entry&)>& fn);

}  // namespace zembrol::tree_walk
