// The walk core on real trees, each case walked on the calling thread and on four threads: link
// loops and links to folders (listed, never followed), a mount inside (listed, never entered), a
// folder denied to an unprivileged user, a 10,000-level chain under a small descriptor limit,
// names that are not UTF-8; then cancelling, stopping, skipping, bottom-up counters and order.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "scan/tree_walk.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
namespace tw = tree_walk;

// Entered once before any test runs. The mount case uses the result to decide whether it may
// mount.
const bool private_mounts = testing::enter_private_mount_namespace();

struct Tree : testing::ScratchDir {
  Tree() : ScratchDir("zembrol-walk") {}
};

// What a walk showed, by path relative to the root ("" for the root itself); paths are kept for
// the first levels only, everything is counted.
struct Seen {
  // Paths are stored only up to this depth, so the 10,000-level chain does not fill the sets.
  static constexpr unsigned kept_levels = 16;
  std::set<std::string> listed;
  std::map<std::string, std::string> entries;  // path → file, folder, link, mount, other
  std::set<std::string> denied;
  std::set<std::string> done;
  std::size_t listed_count = 0, entry_count = 0, done_count = 0;
  unsigned deepest = 0;
  std::size_t deepest_path = 0;  // the length of the deepest folder's path
  tw::Outcome outcome;
};

// The kind an entry was seen as; "" when it was not seen.
std::string kind(const Seen& s, const std::string& path) {
  auto it = s.entries.find(path);
  return it == s.entries.end() ? "" : it->second;
}

// Strips the root and its separator, for example "/t" and "/t/a/b" give "a/b". The root itself, or
// anything no longer than it, gives "".
std::string relative(const std::string& root, std::string_view path) {
  if (path.size() <= root.size()) return "";
  return std::string(path.substr(root.size() + 1));
}

// Every callback takes the shared mutex, because `walk_parallel` calls copies of the recorder from
// several threads at once.
class Recorder : public tw::Visitor {
 public:
  Recorder(Seen& seen, std::mutex& lock, std::string root) : seen_(seen), lock_(lock), root_(std::move(root)) {}
  tw::Step begin(tw::Folder& f) override {
    std::lock_guard g(lock_);
    ++seen_.listed_count;
    if (f.depth() <= Seen::kept_levels) seen_.listed.insert(relative(root_, f.path()));
    // With `>=`, among folders of equal depth the last one recorded sets `deepest_path`.
    if (f.depth() >= seen_.deepest) {
      seen_.deepest = f.depth();
      seen_.deepest_path = f.path().size();
    }
    return tw::Step::enter;
  }
  tw::Step entry(tw::Folder& f, const tw::Entry& e) override {
    static const char* kinds[] = {"file", "folder", "link", "other", "unknown"};
    std::lock_guard g(lock_);
    ++seen_.entry_count;
    // Entries are kept only when their parent is below `kept_levels`, so entry paths reach the
    // same depth as listed folders.
    if (f.depth() < Seen::kept_levels)
      seen_.entries[relative(root_, f.child(e.name))] = e.mount ? "mount" : kinds[static_cast<int>(e.kind)];
    return tw::Step::enter;
  }
  void denied(tw::Folder& f, std::string_view name, int) override {
    std::lock_guard g(lock_);
    // An empty name means the folder itself was denied rather than one of its children.
    seen_.denied.insert(relative(root_, name.empty() ? f.path() : f.child(name)));
  }
  void done(tw::Folder& f) override {
    std::lock_guard g(lock_);
    ++seen_.done_count;
    if (f.depth() <= Seen::kept_levels) seen_.done.insert(relative(root_, f.path()));
  }

 private:
  Seen& seen_;
  std::mutex& lock_;
  std::string root_;
};

Seen record(const fs::path& root, unsigned threads) {
  Seen seen;
  std::mutex lock;
  if (threads == 0) {
    Recorder r(seen, lock, root.native());
    seen.outcome = tw::walk(root, {}, r);
  } else {
    // The copies all refer to the same `Seen` and mutex, so one result gathers what every thread
    // saw.
    std::vector<Recorder> rs(threads, Recorder(seen, lock, root.native()));
    seen.outcome = tw::walk_parallel(root, {}, rs);
  }
  return seen;
}

// The same walk in a child process running as user 65534, what it saw sent back as lines.
std::optional<Seen> record_as_nobody(const fs::path& root, unsigned threads) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::ostringstream out;
    // If the ids cannot be dropped, or the process is still root, it sends "skip", and the caller
    // treats the case as skipped.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::getuid() == 0) {
      out << "skip\n";
    } else {
      Seen s = record(root, threads);
      // Only the path sets and the denied count are sent. The counters and other outcome fields
      // stay at their defaults in the parent's copy.
      for (const auto& p : s.listed) out << "L " << p << "\n";
      for (const auto& [p, k] : s.entries) out << "E " << k << " " << p << "\n";
      for (const auto& p : s.denied) out << "D " << p << "\n";
      for (const auto& p : s.done) out << "F " << p << "\n";
      out << "N " << s.outcome.denied << "\n";
    }
    std::string text = out.str();
    (void)!::write(pipefd[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[4096];
  // Reads until end of file, which comes once the child has written and exited.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  if (text.empty() || text == "skip\n") return std::nullopt;
  Seen s;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    switch (line[0]) {
      case 'L': s.listed.insert(rest); break;
      // The line is "E kind path". The kind has no spaces, so the path is everything after the
      // first space, even if it contains spaces.
      case 'E': s.entries[rest.substr(rest.find(' ') + 1)] = rest.substr(0, rest.find(' ')); break;
      case 'D': s.denied.insert(rest); break;
      case 'F': s.done.insert(rest); break;
      case 'N': s.outcome.denied = std::stoull(rest); break;
    }
  }
  return s;
}

using Set = std::set<std::string>;

struct Case {
  std::string name;
  std::vector<std::string> tree;                           // testing::build_tree lines
  // A non-empty returned text is the reason to skip the case.
  std::function<std::string(const fs::path&)> setup;       // more set-up; a text to skip the case
  bool as_nobody = false;
  std::function<void(const Seen&, const fs::path&)> check;
};

TEST(TreeWalk, SafetyRulesHoldOnBothForms) {
  constexpr int depth = 10000;
  const std::vector<Case> cases = {
      {"a link loop is listed, never followed",
       {"a/f", "a/loop -> ..", "a/self -> self"},
       nullptr,
       false,
       [](const Seen& s, const fs::path&) {
         EXPECT_EQ(s.listed, (Set{"", "a"}));
         EXPECT_EQ(kind(s, "a/loop"), "link");
         EXPECT_EQ(kind(s, "a/self"), "link");
         // Four entries: `a`, `a/f`, `a/loop` and `a/self`; neither link is listed as a folder.
         EXPECT_EQ(s.entries.size(), 4u);
       }},
      {"a link to a folder is an entry, not a folder",
       {"real/f", "to_real -> real", "to_top -> /"},
       nullptr,
       false,
       [](const Seen& s, const fs::path&) {
         EXPECT_EQ(s.listed, (Set{"", "real"}));
         EXPECT_EQ(kind(s, "to_real"), "link");
         EXPECT_EQ(kind(s, "to_top"), "link");
         EXPECT_FALSE(s.entries.contains("to_real/f"));
       }},
      {"a mount inside is listed, not entered",
       {"a/f", "a/mnt/"},
       [](const fs::path& root) -> std::string {
         // Mounts only inside the private namespace, so the tmpfs never shows up outside this
         // process.
         if (!private_mounts || ::mount("zembrol-test", (root / "a/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
           return "mounting is not allowed here";
         testing::write(root / "a/mnt/inside", "x");
         return "";
       },
       false,
       [](const Seen& s, const fs::path& root) {
         EXPECT_EQ(s.listed, (Set{"", "a"}));
         EXPECT_EQ(kind(s, "a/mnt"), "mount");
         EXPECT_FALSE(s.entries.contains("a/mnt/inside"));
         // The mount's own root is walked when it is the root of the walk.
         Seen inner = record(root / "a/mnt", 0);
         EXPECT_EQ(inner.entries, (std::map<std::string, std::string>{{"inside", "file"}}));
         ::umount2((root / "a/mnt").c_str(), MNT_DETACH);
       }},
      {"a denied folder is reported and still done",
       {"open/f", "locked/secret"},
       [](const fs::path& root) -> std::string {
         ::chmod((root / "locked").c_str(), 0);
         return "";
       },
       true,
       [](const Seen& s, const fs::path&) {
         EXPECT_EQ(s.listed, (Set{"", "open"}));
         EXPECT_EQ(s.denied, (Set{"locked"}));
         EXPECT_EQ(s.outcome.denied, 1u);
         EXPECT_EQ(kind(s, "locked"), "folder");
         EXPECT_FALSE(s.entries.contains("locked/secret"));
         // The denied folder still gets its `done` callback, though it was never listed.
         EXPECT_EQ(s.done, (Set{"", "open", "locked"}));
       }},
      {"names that are not UTF-8 come as their bytes",
       {"caf\xe9/x\xff", "ok"},
       nullptr,
       false,
       [](const Seen& s, const fs::path&) {
         // Compared as raw bytes; nothing is converted to UTF-8.
         EXPECT_EQ(s.listed, (Set{"", "caf\xe9"}));
         EXPECT_EQ(kind(s, "caf\xe9/x\xff"), "file");
         EXPECT_EQ(kind(s, "caf\xe9"), "folder");
       }},
      {"a 10,000-level chain is walked within a small descriptor limit",
       {},
       [](const fs::path& root) -> std::string {
         testing::make_chain(root, depth);
         return "";
       },
       false,
       [](const Seen& s, const fs::path& root) {
         // One listing per level plus the root; the deepest path grows by two bytes per level.
         EXPECT_EQ(s.listed_count, static_cast<std::size_t>(depth) + 1);
         EXPECT_EQ(s.done_count, static_cast<std::size_t>(depth) + 1);
         EXPECT_EQ(s.deepest, static_cast<unsigned>(depth));
         EXPECT_EQ(s.deepest_path, root.native().size() + 2 * depth);
         EXPECT_EQ(s.outcome.denied, 0u);
         EXPECT_EQ(s.entry_count, 2u * depth);
       }},
  };

  for (const auto& c : cases) {
    // Every case runs on a fresh tree twice, once on the calling thread and once with four
    // threads.
    for (unsigned threads : {0u, 4u}) {
      SCOPED_TRACE(c.name + (threads ? " (4 threads)" : " (calling thread)"));
      Tree t;
      testing::build_tree(t.root(), c.tree);
      if (c.setup) {
        if (std::string skip = c.setup(t.root()); !skip.empty()) {
          std::cout << "[  SKIPPED ] " << c.name << ": " << skip << "\n";
          continue;
        }
      }
      Seen seen;
      if (c.as_nobody) {
        auto s = record_as_nobody(t.root(), threads);
        if (!s) {
          std::cout << "[  SKIPPED ] " << c.name << ": cannot run a child as user 65534 here\n";
          continue;
        }
        seen = std::move(*s);
      } else {
        // A 64-descriptor limit, so a walk that held one descriptor per level of the chain would
        // fail.
        testing::FdLimit limit(64);
        seen = record(t.root(), threads);
        EXPECT_TRUE(seen.outcome.complete());
      }
      c.check(seen, t.root());
      // The chain is too deep to remove by path, so the helper takes it apart.
      if (c.name.starts_with("a 10,000")) testing::remove_chain(t.root(), depth);
    }
  }
}

TEST(TreeWalk, TheRootIsRefusedWithItsReason) {
  Tree t;
  testing::build_tree(t.root(), {"dir/", "file", "link -> dir"});
  struct Row {
    fs::path root;
    bool follow;
    int error;
  };
  // A missing root gives ENOENT and a file gives ENOTDIR. A link gives ELOOP unless
  // `follow_root_link` is set, and then it walks its target.
  for (const Row& r : {Row{t.root() / "missing", false, ENOENT}, Row{t.root() / "file", false, ENOTDIR},
                       Row{t.root() / "link", false, ELOOP}, Row{t.root() / "link", true, 0}}) {
    SCOPED_TRACE(r.root.native());
    tw::Options o;
    o.follow_root_link = r.follow;
    unsigned calls = 0;
    auto out = tw::each(r.root, o, [&](tw::Folder&, const tw::Entry&) {
      ++calls;
      return tw::Step::enter;
    });
    EXPECT_EQ(out.root_error, r.error);
    // An accepted root counts as one folder; since it is empty, there are still no entry
    // callbacks.
    EXPECT_EQ(out.folders, r.error ? 0u : 1u);
    EXPECT_EQ(calls, 0u);
  }
}

// Cancels in the first folder's `listed`: nothing more is listed, and no callback comes.
class CancelFirst : public tw::Visitor {
 public:
  CancelFirst(Slot slot, std::atomic<int>& begun, std::atomic<int>& done) : slot_(slot), begun_(begun), done_(done) {}
  tw::Step begin(tw::Folder&) override {
    ++begun_;
    return tw::Step::enter;
  }
  // Cancelling here, after the root's listing, must stop both further listing and callbacks,
  // including `done`.
  tw::Step listed(tw::Folder&) override {
    slot_.cancel();
    return tw::Step::enter;
  }
  void done(tw::Folder&) override { ++done_; }

 private:
  Slot slot_;
  std::atomic<int>& begun_;
  std::atomic<int>& done_;
};

TEST(TreeWalk, ACancelAfterTheFirstFolderListsNothingMore) {
  Tree t;
  testing::build_tree(t.root(), {"a/b/c/f", "d/e/", "g/", "h"});
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(threads);
    Slot slot;
    Cancel cancel = slot.start(1);
    tw::Options o;
    o.cancel = &cancel;
    std::atomic<int> begun{0}, done{0};
    // The copies share one `Slot`, so whichever copy handles the root cancels the token set in the
    // options.
    std::vector<CancelFirst> vs(threads ? threads : 1, CancelFirst(slot, begun, done));
    auto out = threads ? tw::walk_parallel(t.root(), o, vs) : tw::walk(t.root(), o, vs[0]);
    EXPECT_TRUE(out.cancelled);
    EXPECT_FALSE(out.complete());
    EXPECT_EQ(out.folders, 1u);
    EXPECT_EQ(begun.load(), 1);
    EXPECT_EQ(done.load(), 0);
  }
}

// Counts files and bytes bottom-up, seeds each folder with its own size, keeps out of "skip",
// goes no deeper than `max_depth`, and stops at a file named "stop".
class Totals : public tw::Visitor {
 public:
  enum : unsigned { files, bytes };
  Totals(std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& out, std::mutex& lock, unsigned max_depth)
      : out_(out), lock_(lock), max_depth_(max_depth) {}
  tw::Step entry(tw::Folder& f, const tw::Entry& e) override {
    if (e.name == "stop") return tw::Step::stop;
    if (e.kind == tw::Kind::folder) {
      // The seed goes to the child folder's byte counter before the skip decision, but the
      // expectations below show that a skipped folder's seed never reaches its parent.
      e.seed(bytes, 1000);
      return e.name == "skip" || f.depth() + 1 > max_depth_ ? tw::Step::skip : tw::Step::enter;
    }
    f.add(files, 1);
    f.add(bytes, e.meta.stx_size);
    return tw::Step::enter;
  }
  void done(tw::Folder& f) override {
    std::lock_guard g(lock_);
    // Each folder is keyed by its name, and the root by "/".
    out_[std::string(f.depth() ? f.name() : "/")] = {f.total(files), f.total(bytes)};
  }

 private:
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& out_;
  std::mutex& lock_;
  unsigned max_depth_;
};

TEST(TreeWalk, VisitorsSteerTheWalkAndCountBottomUp) {
  Tree t;
  testing::write(t.root() / "top", "12345");
  testing::write(t.root() / "a/one", "1");
  testing::write(t.root() / "a/b/two", "22");
  testing::write(t.root() / "a/b/c/deep", "333");
  testing::write(t.root() / "skip/hidden", "4444");
  using Map = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
  struct Row {
    unsigned max_depth;
    Map want;
  };
  // With 9 levels, `skip` is not entered. The root sums 4 files of 5+1+2+3 bytes plus the seeds of
  // a, b and c. With 1 level, `b` is skipped, so the root has `top`, `one` and `a`'s seed:
  // 5+1+1000.
  for (const Row& r : {Row{9, {{"/", {4, 5 + 1 + 2 + 3 + 3000}}, {"a", {3, 6 + 3000}}, {"b", {2, 5 + 2000}},
                               {"c", {1, 3 + 1000}}}},
                       Row{1, {{"/", {2, 5 + 1 + 1000}}, {"a", {1, 1 + 1000}}}}}) {
    for (unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(std::to_string(r.max_depth) + " levels, " + std::to_string(threads) + " threads");
      Map got;
      std::mutex lock;
      tw::Options o;
      o.counters = 2;
      std::vector<Totals> vs(threads ? threads : 1, Totals(got, lock, r.max_depth));
      auto out = threads ? tw::walk_parallel(t.root(), o, vs) : tw::walk(t.root(), o, vs[0]);
      EXPECT_TRUE(out.complete());
      EXPECT_EQ(got, r.want);
    }
  }

  // A `stop` file inside `b` ends the walk. Neither the root nor `c` gets a `done` recording.
  testing::write(t.root() / "a/b/stop", "");
  Map got;
  std::mutex lock;
  tw::Options o;
  o.counters = 2;
  Totals v(got, lock, 9);
  auto out = tw::walk(t.root(), o, v);
  EXPECT_TRUE(out.stopped);
  EXPECT_FALSE(got.contains("/"));
  EXPECT_FALSE(got.contains("c"));
}

TEST(TreeWalk, SortedListingsComeInByteOrderAndUnwantedEntriesAreNotRead) {
  Tree t;
  testing::build_tree(t.root(), {"b/", "B", "a", "c/z", "c/y", "\xc3\xa9"});
  std::vector<std::string> order;
  tw::Options o;
  o.sorted = true;
  auto out = tw::each(t.root(), o, [&](tw::Folder& f, const tw::Entry& e) {
    order.push_back(relative(t.root().native(), f.child(e.name)));
    return tw::Step::enter;
  });
  EXPECT_TRUE(out.complete());
  // Byte order puts "B" (0x42) before lower case and "\xc3\xa9" last. The root's entries all come
  // before those of its child `c`.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b", "c", "\xc3\xa9", "c/y", "c/z"}));

  // A walk after folders only never reads the files' metadata.
  struct FoldersOnly : tw::Visitor {
    std::set<std::string> seen;
    bool wanted(tw::Folder&, std::string_view, tw::Kind listed) override {
      // Unknown is let through because the listing may not give a kind; such files are then read
      // and reported.
      return listed == tw::Kind::folder || listed == tw::Kind::unknown;
    }
    tw::Step entry(tw::Folder&, const tw::Entry& e) override {
      seen.insert(std::string(e.name));
      return tw::Step::enter;
    }
  } folders;
  tw::walk(t.root(), {}, folders);
  // The exact set is checked only when files were filtered out, which shows that listed kinds were
  // available.
  if (!folders.seen.contains("a")) {
    EXPECT_EQ(folders.seen, (Set{"b", "c"}));
  }
}

}  // namespace
}  // namespace zembrol
