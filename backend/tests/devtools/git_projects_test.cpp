// The Git project report on real repositories made by real git: the state of one repository with
// its warnings and rebuildable folders, what a repository names that must never run, another
// account's repository, a git that hangs, the walk over the search roots, and the job's messages
// through the module and through the dispatcher.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "devtools/git_projects.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::git_projects;
using zembrol::testing::build_tree;
using zembrol::testing::run_git;
using zembrol::testing::TempHome;
using zembrol::testing::write;

namespace {

// ASSERT_TRUE inside a void helper returns only from this helper when git fails, so callers go on
// to the next step. The failure message names the folder and the first git argument.
void git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  ASSERT_TRUE(run_git(dir, args)) << dir << " git " << args.front();
}

// Each test gets a fresh temporary home, with repositories created under its "code" folder. The
// roots are the Linux search rules for that home, and g is a default Git used by inspected().
struct Repos : ::testing::Test {
  TempHome home;
  fs::path code = home.path() / "code";
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  Git g;

  // English is set so that warnings can be compared word for word. The .gitconfig in the temporary
  // home gives commits an author, makes new branches "main" (push_to_remote pushes "main" and the
  // tests expect that branch name) and turns off the detached-head advice.
  Repos() {
    i18n::set("en");
    write(home.path() / ".gitconfig",
          "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
  }
  // Sets the language to French after every test, whatever the test set during its run.
  ~Repos() override { i18n::set("fr"); }

  // A repository with one commit of `files`.
  fs::path repo(const std::string& name, const std::vector<std::string>& files = {"README"}) {
    // The result is a repository with exactly one commit, "first", holding every file of `files`.
    // The "local" case below adds a second commit to reach its count of 2.
    fs::path dir = code / name;
    fs::create_directories(dir);
    git_ok(dir, {"init", "-q"});
    build_tree(dir, files);
    git_ok(dir, {"add", "-A"});
    git_ok(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }
  // A bare remote that holds everything pushed so far.
  void push_to_remote(const fs::path& dir) {
    // The bare remote lives outside `code`, under home/remotes/<name>.git, so walks over the code
    // folder never see it. "push -u" sets the upstream, which lets the ahead and behind cases
    // compare the local branch with origin/main.
    const fs::path bare = home.path() / "remotes" / (dir.filename().string() + ".git");
    fs::create_directories(bare);
    git_ok(bare, {"init", "-q", "--bare"});
    git_ok(dir, {"remote", "add", "origin", bare.string()});
    git_ok(dir, {"push", "-q", "-u", "origin", "main"});
  }
  // The index argument is null and the token never cancels. EXPECT rather than ASSERT lets the
  // caller keep going with an empty GitProject when inspect returns nothing.
  GitProject inspected(const fs::path& dir) {
    auto p = inspect(g, dir, nullptr, roots, Cancel::never());
    EXPECT_TRUE(p) << dir;
    return p ? *p : GitProject{};
  }
};

}  // namespace

// A repository whose only commit is pushed is synced, has no warnings, and is on branch main.
TEST_F(Repos, SyncedRepositoryHasNoWarning) {
  auto dir = repo("synced");
  push_to_remote(dir);
  auto p = inspected(dir);
  EXPECT_TRUE(p.synced);
  // The streamed message is evaluated only when the check fails, so front() is reached only when
  // warnings is non-empty.
  EXPECT_TRUE(p.warnings.empty()) << p.warnings.front();
  EXPECT_EQ(p.branch, "main");
  EXPECT_TRUE(p.hasRemote);
  ASSERT_TRUE(p.lastCommitUnix);
  // The commit was just made, so its time must be within 120 seconds of the current clock.
  EXPECT_NEAR(static_cast<double>(*p.lastCommitUnix), static_cast<double>(std::time(nullptr)), 120);
  ASSERT_TRUE(p.entry.allocated);
  EXPECT_GT(*p.entry.allocated, 0u);
}

// Each case builds its repository through `make` and then checks the five counts and the exact
// warnings, in order.
TEST_F(Repos, StatesAndWarnings) {
  struct Case {
    const char* what;
    std::function<fs::path(Repos&)> make;
    bool synced;
    std::uint32_t dirty, untracked, unpushed, stashes;
    std::vector<std::string> warnings;
  };
  // Appears in every case without a remote. It is absent from the ahead case, which has an origin.
  const std::string no_remote = "No remote: the history only exists on this computer.";
  const std::vector<Case> cases = {
      {"fresh repository",
       [](Repos& r) {
         // git init with no commit: no branch history and no remote. The no-remote warning comes
         // first, then the no-commits warning.
         fs::create_directories(r.code / "fresh");
         git_ok(r.code / "fresh", {"init", "-q"});
         return r.code / "fresh";
       },
       false, 0, 0, 0, 0, {no_remote, "No commits: nothing is recorded in Git."}},
      {"commits without a remote all count as unpushed",
       [](Repos& r) {
         // One commit from repo() plus "second" gives 2. With no remote, every commit counts as
         // unpushed.
         auto d = r.repo("local");
         write(d / "two", "2");
         git_ok(d, {"add", "two"});
         git_ok(d, {"commit", "-q", "-m", "second"});
         return d;
       },
       false, 0, 0, 2, 0, {no_remote, "2 commits on no remote."}},
      {"ahead of its remote",
       [](Repos& r) {
         // Pushed, then one commit more: 1 unpushed. The remote exists, so there is no no-remote
         // warning.
         auto d = r.repo("ahead");
         r.push_to_remote(d);
         write(d / "more", "m");
         git_ok(d, {"add", "more"});
         git_ok(d, {"commit", "-q", "-m", "more"});
         return d;
       },
       false, 0, 0, 1, 0, {"1 commit on no remote."}},
      {"behind its remote is still synced",
       [](Repos& r) {
         // The second commit is pushed and then dropped locally with reset, leaving the branch one
         // commit behind origin. Being behind loses nothing, so the case expects synced and no
         // warnings.
         auto d = r.repo("behind");
         r.push_to_remote(d);
         write(d / "more", "m");
         git_ok(d, {"add", "more"});
         git_ok(d, {"commit", "-q", "-m", "more"});
         git_ok(d, {"push", "-q"});
         git_ok(d, {"reset", "-q", "--hard", "HEAD~1"});
         return d;
       },
       true, 0, 0, 0, 0, {}},
      {"one changed file and a stash",
       [](Repos& r) {
         // File a is changed and stashed, then b is changed. That leaves one modified file (b) and
         // one stash.
         auto d = r.repo("changed", {"a", "b"});
         r.push_to_remote(d);
         write(d / "a", "changed");
         git_ok(d, {"stash", "-q"});
         write(d / "b", "changed");
         return d;
       },
       false, 1, 0, 0, 1, {"1 modified file: uncommitted changes.", "1 local stash (git stash), only on this computer."}},
      {"a staged rename with short names counts once, the next record normally",
       [](Repos& r) {
         // The staged rename a→b counts as one modified entry and the change to z as another,
         // giving 2.
         auto d = r.repo("renamed", {"a", "z"});
         r.push_to_remote(d);
         git_ok(d, {"mv", "a", "b"});
         write(d / "z", "changed");
         return d;
       },
       false, 2, 0, 0, 0, {"2 modified files: uncommitted changes."}},
      {"an untracked folder is one entry",
       [](Repos& r) {
         // new/x and new/y sit in one untracked folder, which counts as one entry. Together with
         // "loose" that makes 2.
         auto d = r.repo("untracked");
         r.push_to_remote(d);
         build_tree(d, {"new/x", "new/y", "loose"});
         return d;
       },
       false, 0, 2, 0, 0, {"2 files not tracked by Git, so never backed up."}},
  };
  // c.what labels every failed check with its case.
  for (const auto& c : cases) {
    const fs::path dir = c.make(*this);
    auto p = inspected(dir);
    EXPECT_EQ(p.synced, c.synced) << c.what;
    EXPECT_EQ(p.dirty, c.dirty) << c.what;
    EXPECT_EQ(p.untracked, c.untracked) << c.what;
    EXPECT_EQ(p.unpushed, c.unpushed) << c.what;
    EXPECT_EQ(p.stashes, c.stashes) << c.what;
    EXPECT_EQ(p.warnings, c.warnings) << c.what;
  }
}

// Two untracked files in a repository with no commits. In this warning list the untracked warning
// comes between the no-remote and no-commits warnings.
TEST_F(Repos, FreshRepositoryFieldsAndFrenchCounts) {
  fs::create_directories(code / "fresh");
  git_ok(code / "fresh", {"init", "-q"});
  build_tree(code / "fresh", {"u1", "u2"});
  // The language changes after the repository is built and before inspect, and the warnings come
  // out in French.
  i18n::set("fr");
  auto p = inspected(code / "fresh");
  EXPECT_FALSE(p.lastCommitUnix);
  EXPECT_EQ(p.branch, "");
  EXPECT_EQ(p.unpushed, 0u);
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "Aucun dépôt distant : l'historique n'existe que sur cet ordinateur.",
                            "2 fichiers non suivis par Git, donc jamais sauvegardés.",
                            "Aucun commit : rien n'est enregistré dans Git.",
                        }));
}

// A detached HEAD reports the branch as the literal "HEAD".
TEST_F(Repos, DetachedHeadAndWorktree) {
  auto dir = repo("main-repo");
  git_ok(dir, {"checkout", "-q", "--detach"});
  EXPECT_EQ(inspected(dir).branch, "HEAD");

  // The worktree gets a new branch "side". Its .git is a file rather than a folder, and the next
  // line checks that before inspecting it.
  git_ok(dir, {"worktree", "add", "-q", "-b", "side", (code / "side-tree").string()});
  ASSERT_TRUE(fs::is_regular_file(code / "side-tree/.git"));
  auto wt = inspected(code / "side-tree");
  EXPECT_EQ(wt.branch, "side");
  EXPECT_TRUE(wt.lastCommitUnix);
  EXPECT_EQ(wt.dirty, 0u);
}

// The .gitignore ignores build, node_modules/, Build/ and target/. Only the ignored folders named
// build, node_modules and target are reported. Build/ is ignored but differs in case, src/build is
// a file, and target/build lies inside target, which is already reported.
TEST_F(Repos, RebuildableFoldersAreIgnoredBuildFoldersOnly) {
  auto dir = repo("web", {".gitignore", "src/main.c"});
  write(dir / ".gitignore", "build\nnode_modules/\nBuild/\ntarget/\n");
  git_ok(dir, {"add", "-A"});
  git_ok(dir, {"commit", "-q", "-m", "ignore"});
  build_tree(dir, {"build/out.o", "a/b/c/node_modules/pkg/index.js", "src/build", "Build/x", "target/build/y",
                   "target/debug/z"});
  // 10000 bytes inside build guarantee that rebuildableBytes reaches at least 10000.
  write(dir / "build/big", std::string(10000, 'b'));
  auto p = inspected(dir);
  std::vector<std::string> found;
  for (const auto& e : p.rebuildable) found.push_back(e.path);
  EXPECT_EQ(found, (std::vector<std::string>{(dir / "a/b/c/node_modules").string(), (dir / "build").string(),
                                             (dir / "target").string()}));
  // rebuildableBytes must equal the sum of the folder sizes, with an unmeasured folder counting as
  // 0.
  std::uint64_t sum = 0;
  for (const auto& e : p.rebuildable) sum += e.allocated.value_or(0);
  EXPECT_EQ(p.rebuildableBytes, sum);
  EXPECT_GE(p.rebuildableBytes, 10000u);
  // Ignored files count neither as modified nor as untracked.
  EXPECT_EQ(p.dirty, 0u);
  EXPECT_EQ(p.untracked, 0u);
}

// The token is cancelled before inspect runs. The record is still returned and still lists dist,
// but every size is left empty and rebuildableBytes stays 0.
TEST_F(Repos, CancelledMeasureLeavesSizesNull) {
  auto dir = repo("sized", {".gitignore"});
  write(dir / ".gitignore", "dist/\n");
  build_tree(dir, {"dist/x"});
  Slot slot;
  Cancel token = slot.start(1);
  slot.cancel();
  auto p = inspect(g, dir, nullptr, roots, token);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->entry.allocated);
  ASSERT_EQ(p->rebuildable.size(), 1u);
  EXPECT_FALSE(p->rebuildable[0].allocated);
  EXPECT_EQ(p->rebuildableBytes, 0u);
}

// The index file is overwritten with garbage. The last commit and the remote can still be read,
// but the status cannot, so the project is not synced and has one warning.
TEST_F(Repos, UnreadableStateIsNeverSynced) {
  auto dir = repo("damaged");
  push_to_remote(dir);
  write(dir / ".git/index", "this is no index");
  auto p = inspected(dir);
  EXPECT_TRUE(p.lastCommitUnix) << "only the status fails";
  EXPECT_TRUE(p.hasRemote);
  EXPECT_FALSE(p.synced);
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"Git could not read this repository's state: its local work is unknown."}));

  // A folder that no longer exists yields an empty optional rather than a record.
  EXPECT_FALSE(inspect(g, code / "gone", nullptr, roots, Cancel::never())) << "a folder that disappeared gives no record";
}

// The fake git succeeds on --version and otherwise sleeps for 30 seconds. The repository itself is
// built with the real git before this Git is created.
TEST_F(Repos, GitThatHangsIsStoppedAtTheLimit) {
  const fs::path bin = home.path() / "bin";
  zembrol::testing::write_program(bin / "git", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nsleep 30\n");
  auto dir = repo("slow");
  push_to_remote(dir);
  // Each git call is limited to 200 ms. Finishing under 10 seconds shows that the calls are
  // stopped, not waited out for 30 seconds each, and the failed status appears as the last
  // warning.
  Git slow{(bin / "git").string(), std::chrono::milliseconds(200)};
  const auto began = std::chrono::steady_clock::now();
  auto p = inspect(slow, dir, nullptr, roots, Cancel::never());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->synced);
  EXPECT_EQ(p->warnings.back(), "Git could not read this repository's state: its local work is unknown.");
}

// The marker program appends its name and arguments to "ran" and then copies stdin to stdout with
// cat. That lets it act as a pass-through clean filter, so plain git succeeds while leaving a
// trace.
TEST_F(Repos, NoProgramTheRepositoryNamesRuns) {
  const fs::path marker = home.path() / "ran";
  const fs::path program = home.path() / "marker";
  zembrol::testing::write_program(program, "#!/bin/sh\necho \"$0 $*\" >> " + marker.string() + "\ncat\n");
  auto dir = repo("hostile", {"data.txt", ".gitattributes"});
  push_to_remote(dir);
  write(dir / ".gitattributes", "*.txt filter=evil\n");
  git_ok(dir, {"add", "-A"});
  git_ok(dir, {"commit", "-q", "-m", "attrs"});
  git_ok(dir, {"push", "-q"});
  // The repository's own config names the marker as clean filter, filter process, fsmonitor and
  // gpg program, turns on signature display, and points hooks at a folder of hooks that call it.
  git_ok(dir, {"config", "filter.evil.clean", program.string()});
  git_ok(dir, {"config", "filter.evil.process", program.string()});
  git_ok(dir, {"config", "core.fsmonitor", program.string()});
  git_ok(dir, {"config", "log.showSignature", "true"});
  git_ok(dir, {"config", "gpg.program", program.string()});
  git_ok(dir, {"config", "core.hooksPath", (dir / "hooks").string()});
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout"})
    zembrol::testing::write_program(dir / "hooks" / hook, "#!/bin/sh\n" + program.string() + " hook\n");
  // Same size, new time: git has to read the file through its clean filter to compare it.
  write(dir / "data.txt", "y");
  // Gives data.txt a different modification time through the test helper, as the comment above
  // describes.
  zembrol::testing::set_age(dir / "data.txt", -5);

  // The fixture does make plain git run the marker (whatever git answers then).
  (void)run_git(dir, {"-c", "core.fsmonitor=false", "status", "--porcelain"});
  // Proves the setup works: plain git does run the filter. Without this, the marker's absence
  // after inspect would prove nothing. The marker is removed before inspect.
  ASSERT_TRUE(fs::exists(marker)) << "the fixture's filter must run under plain git";
  fs::remove(marker);

  // inspect must not run the marker, yet it still sees data.txt as one modified file and reads the
  // last commit.
  auto p = inspected(dir);
  EXPECT_FALSE(fs::exists(marker)) << zembrol::testing::slurp(marker);
  EXPECT_EQ(p.dirty, 1u);
  EXPECT_TRUE(p.lastCommitUnix);
  EXPECT_FALSE(p.synced);
}

// The same check is made twice: once with a declared submodule and once with a clone added as a
// gitlink. Each pair of repositories gets its own names.
TEST_F(Repos, NoFilterASubmoduleNamesRunsAndItsWorkCounts) {
  const fs::path marker = home.path() / "ran";
  const fs::path program = home.path() / "marker";
  zembrol::testing::write_program(program, "#!/bin/sh\necho \"$0 $*\" >> " + marker.string() + "\ncat\n");
  // The nested repository is a declared submodule, or a clone added as it is (no .gitmodules):
  // git status looks into both.
  for (const bool declared : {true, false}) {
    const std::string what = declared ? "submodule" : "nested clone";
    const fs::path lib = repo(declared ? "lib" : "lib-clone", {"data.txt", ".gitattributes"});
    write(lib / ".gitattributes", "*.txt filter=evil\n");
    git_ok(lib, {"add", "-A"});
    git_ok(lib, {"commit", "-q", "-m", "attrs"});
    const fs::path dir = repo(declared ? "app" : "app-clone");
    push_to_remote(dir);
    if (declared) {
      // protocol.file.allow=always is needed because git restricts the local file transport when
      // adding submodules.
      git_ok(dir, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "sub"});
    } else {
      git_ok(dir, {"clone", "-q", lib.string(), "sub"});
      git_ok(dir, {"add", "sub"});
    }
    git_ok(dir, {"commit", "-q", "-m", "sub"});
    git_ok(dir, {"push", "-q"});
    const fs::path sub = dir / "sub";
    // The filter goes into the submodule's own config after the commit and push, so the first
    // inspect sees a clean submodule.
    git_ok(sub, {"config", "filter.evil.clean", program.string()});
    git_ok(sub, {"config", "filter.evil.process", program.string()});
    // An unchanged submodule must not stop the project from being synced.
    EXPECT_TRUE(inspected(dir).synced) << what << ": a clean submodule leaves the project synced";

    // Same size, new time: git has to read the file through the submodule's clean filter.
    write(sub / "data.txt", "y");
    zembrol::testing::set_age(sub / "data.txt", -5);
    (void)run_git(dir, {"-c", "core.fsmonitor=false", "status", "--porcelain"});
    // The same precondition as in the previous test, this time reached through the superproject's
    // status.
    ASSERT_TRUE(fs::exists(marker)) << what << ": the fixture's filter must run under plain git";
    fs::remove(marker);

    // The submodule with a changed file counts as exactly one modified entry in the outer project,
    // with one warning.
    auto p = inspected(dir);
    EXPECT_FALSE(fs::exists(marker)) << what << ": " << zembrol::testing::slurp(marker);
    EXPECT_EQ(p.dirty, 1u) << what << ": the changed submodule is one changed entry";
    EXPECT_FALSE(p.synced) << what;
    EXPECT_EQ(p.warnings, (std::vector<std::string>{"1 modified file: uncommitted changes."})) << what;
  }

  // A submodule whose repository cannot be read: its work is unknown, and still nothing runs.
  write(code / "app/sub/.git", "gitdir: " + (home.path() / "nowhere").string() + "\n");
  // "app" is the declared-submodule project from the first pass. Its submodule's .git now points
  // at a missing folder, so the state is unknown and the marker still must not appear.
  auto p = inspected(code / "app");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(p.synced);
  EXPECT_EQ(p.warnings.back(), "Git could not read this repository's state: its local work is unknown.");
}

// The folder name includes the process id so that simultaneous runs do not share a folder.
TEST_F(Repos, AnotherAccountsRepositoryIsRefusedByGit) {
  // Readable by everyone, owned by root: git run as another user refuses it.
  const fs::path shared = fs::temp_directory_path() / ("zembrol-shared-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  // Removes write access for group and others, leaving the folder readable but not writable by the
  // other user.
  fs::permissions(shared, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  git_ok(shared, {"init", "-q"});
  write(shared / "f", "x");
  git_ok(shared, {"add", "f"});
  git_ok(shared, {"commit", "-q", "-m", "one"});
  const std::string path = shared.string();
  // The lambda runs as another user, with HOME pointing at a missing folder. It returns the record
  // as JSON, or the string "no record". A null result means no such child could be started, and
  // the test is skipped.
  Json seen = zembrol::testing::as_nobody([&]() -> Json {
    ::setenv("HOME", "/nonexistent", 1);
    auto p = inspect(Git{}, path, nullptr, roots, Cancel::never());
    if (!p) return "no record";
    return to_json(*p);
  });
  // The shared folder is removed before any check, so a skip or a failure leaves nothing in the
  // temporary directory.
  fs::remove_all(shared);
  if (seen.is_null()) GTEST_SKIP() << "cannot run a child as another user here";
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  // git refuses the repository, so nothing is known: no commit time, not synced, and the three
  // warnings in this order.
  EXPECT_EQ(seen["lastCommitUnix"], nullptr);
  EXPECT_EQ(seen["synced"], false);
  EXPECT_EQ(seen["warnings"], Json::parse(R"(["No remote: the history only exists on this computer.",
      "No commits: nothing is recorded in Git.",
      "Git could not read this repository's state: its local work is unknown."])"));
}

// make() creates an empty repository. Each comment beside it gives the rule it checks: nesting,
// depth, skipped folder names, exclusions and links.
TEST_F(Repos, WalkFindsWhatTheRulesAllow) {
  auto make = [&](const fs::path& d) {
    fs::create_directories(d);
    git_ok(d, {"init", "-q"});
  };
  const fs::path projects = home.path() / "Projects";
  make(projects / "a");
  make(projects / "a/nested");              // inside a repository: not looked for
  make(projects / "1/2/3/4/5/six");         // depth 6: found
  make(projects / "1/2/3/4/5/6/seven");     // depth 7: not
  make(projects / "x/node_modules/dep");
  make(projects / "x/vendor/dep");
  make(projects / "x/Library/dep");
  make(projects / "x/.hidden/dep");
  make(projects / "x/target/dep");
  make(projects / "x/Target/dep");          // case matters: entered
  make(projects / "excluded/inner");
  make(home.path() / "Documents/GitHub/gh");
  make(home.path() / "elsewhere/linked");
  fs::create_symlink(home.path() / "elsewhere", projects / "link");  // never followed
  // A .git file counts as a repository even when it points nowhere.
  write(projects / "wt/.git", "gitdir: /somewhere\n");                // a .git file counts
  roots.exclusions = {projects / "excluded"};

  // Projects/a is both under a default root and given as an extra, yet it appears once. The
  // relative extra is dropped.
  auto found = find_repositories({projects / "a", "relative/ignored"}, roots, Cancel::never());
  std::vector<std::string> got;
  for (const auto& p : found) got.push_back(p.lexically_relative(home.path()).string());
  // Results are compared relative to the home, in this sorted order. elsewhere/linked is absent
  // because the link in Projects is not followed.
  EXPECT_EQ(got, (std::vector<std::string>{"Documents/GitHub/gh", "Projects/1/2/3/4/5/six", "Projects/a",
                                           "Projects/wt", "Projects/x/Target/dep"}));

  // A root that is itself a repository is reported; a root that is a link to a folder is walked.
  fs::create_symlink(home.path() / "elsewhere", home.path() / "linkroot");
  // With empty Roots, only the given paths are searched. The linked folder is reported under the
  // link's path, not under its target.
  auto extra = find_repositories({home.path() / "elsewhere/linked", home.path() / "linkroot"}, Roots{}, Cancel::never());
  EXPECT_EQ(extra, (std::vector<fs::path>{home.path() / "elsewhere/linked", home.path() / "linkroot/linked"}));
}

TEST_F(Repos, JobMessagesAndOrder) {
  // Oldest first: by last commit, a project without commits by the time of its .git.
  auto old_commit = repo("old");
  auto recent = repo("recent");
  ::setenv("GIT_COMMITTER_DATE", "@1000000000", 1);
  // GIT_COMMITTER_DATE moves the amended commit to epoch second 1000000000. It is unset right
  // after so that later commits use the current time.
  git_ok(old_commit, {"commit", "-q", "--amend", "--no-edit"});
  ::unsetenv("GIT_COMMITTER_DATE");
  fs::create_directories(code / "nocommit");
  git_ok(code / "nocommit", {"init", "-q"});
  zembrol::testing::set_age(code / "nocommit/.git", 86400 * 365 * 10);  // after 2001, before the recent commit

  // The callback may be called from more than one thread, hence the mutex. The progress messages
  // are also sorted before comparing, because their order is not fixed.
  IndexCell cell;
  Slot slot;
  Cancel token = slot.start(7);
  std::mutex m;
  std::vector<Json> messages;
  run({}, cell, roots, token, [&](Json j) {
    std::lock_guard lock(m);
    messages.push_back(std::move(j));
  });
  // For three projects: one opening progress message (0 of 3, no current project), one progress
  // message per project, and one done message, five in all.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0].dump(), R"({"kind":"progress","done":0,"total":3,"current":""})");
  std::vector<std::uint64_t> done;
  std::vector<std::string> current;
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(messages[i]["kind"], "progress");
    done.push_back(messages[i]["done"]);
    current.push_back(messages[i]["current"]);
  }
  std::sort(done.begin(), done.end());
  std::sort(current.begin(), current.end());
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(current, (std::vector<std::string>{(code / "nocommit").string(), old_commit.string(), recent.string()}));
  // The done message reports git as available and lists projects oldest first: the 2001 commit,
  // then nocommit by its .git time, then the recent commit.
  const Json& last = messages[4];
  EXPECT_EQ(last["kind"], "done");
  EXPECT_EQ(last["gitAvailable"], true);
  std::vector<std::string> order;
  for (const auto& p : last["projects"]) order.push_back(p["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"old", "nocommit", "recent"}));
}

// The Slot and IndexCell are reused across three runs, each started with a new number.
TEST_F(Repos, JobWithoutGitAndCancelled) {
  repo("one");
  IndexCell cell;
  Slot slot;
  {
    const fs::path empty = home.path() / "empty-bin";
    fs::create_directories(empty);
    // With PATH led by an empty folder, git cannot be found. The run then sends only a done
    // message, with no projects and gitAvailable false.
    zembrol::testing::PathFirst only(empty, true);
    std::vector<Json> messages;
    run({}, cell, roots, slot.start(1), [&](Json j) { messages.push_back(std::move(j)); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].dump(), R"({"kind":"done","projects":[],"gitAvailable":false})");
  }
  // Cancelled as the first message arrives: nothing follows it.
  repo("two");
  // Cancelling inside the first callback stops everything after that opening progress message
  // (done 0).
  Cancel token = slot.start(2);
  std::vector<Json> messages;
  run({}, cell, roots, token, [&](Json j) {
    messages.push_back(std::move(j));
    slot.cancel();
  });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["done"], 0);
  // Cancelled before the walk: nothing at all.
  messages.clear();
  // A token cancelled before run() yields no message at all, not even done.
  Cancel before = slot.start(3);
  slot.cancel();
  run({}, cell, roots, before, [&](Json j) { messages.push_back(std::move(j)); });
  EXPECT_TRUE(messages.empty());
}

TEST_F(Repos, CommandEventsCarryTheScanIdAndStopWhenSuperseded) {
  auto dir = repo("cmd");
  zembrol::testing::InvokeSession session;
  // value("ok", Json(1)) gives 1 when "ok" is missing, so comparing with null checks that "ok" is
  // present and null.
  EXPECT_EQ(session.call("start_git_projects", {{"extra", Json::array()}, {"scanId", 41}}).value("ok", Json(1)), nullptr);
  Json done = session.event("git-projects", [](const Json& p) { return p["kind"] == "done"; });
  ASSERT_TRUE(done.is_object());
  // The event carries the scanId of the command, and its keys come in byte order. The next check
  // extends that to the first project's keys.
  EXPECT_EQ(done["scanId"], 41);
  std::vector<std::string> keys;
  for (auto it = done.begin(); it != done.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gitAvailable", "kind", "projects", "scanId"}));
  ASSERT_EQ(done["projects"].size(), 1u);
  keys.clear();
  for (auto it = done["projects"][0].begin(); it != done["projects"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "nested objects in byte order too";

  // A git that takes a while, so that the first job is still running when the second starts.
  const fs::path bin = home.path() / "bin";
  // This git sleeps 0.3 s and then fails, so scans 1 and 2 are still running when the next command
  // arrives. PATH puts it ahead of the real git.
  zembrol::testing::write_program(bin / "git", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nsleep 0.3\nexit 1\n");
  auto out = zembrol::testing::invoke(
      {R"({"cmd": "start_git_projects", "args": {"extra": [], "scanId": 1}})",
       R"({"cmd": "start_git_projects", "args": {"extra": [], "scanId": 2}})",
       R"({"cmd": "cancel_git_projects"})",
       R"({"cmd": "start_git_projects", "args": {"extra": [], "scanId": 3}})"},
      {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}});
  std::vector<std::uint64_t> dones;
  for (const auto& e : out.events("git-projects"))
    if (e["payload"]["kind"] == "done") dones.push_back(e["payload"]["scanId"]);
  // Only scan 3 reaches done: starting scan 2 stops scan 1, and the cancel stops scan 2.
  EXPECT_EQ(dones, (std::vector<std::uint64_t>{3}));
}
