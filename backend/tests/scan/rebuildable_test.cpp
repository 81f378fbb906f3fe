// Rebuildable project folders: the rule table, the bounded search of a projects folder, the
// measurement, and what a real git says about removing a folder.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "scan/rebuildable.hpp"
#include "scan/storage_analyzer.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;
using zembrol::testing::run_git;

namespace {

// Mounts made here stay inside a private mount namespace of the test process; entered before any
// thread exists.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

using zembrol::testing::build_tree;

// (project, path relative to the root, kind), sorted: the listing order of a folder is the file
// system's own.
using Hit = std::tuple<std::string, std::string, std::string>;
// Paths are made relative with lexically_relative, a pure path computation, and sorted so results
// compare regardless of listing order.
std::vector<Hit> hits(const fs::path& root, const std::vector<rebuildable::Found>& found) {
  std::vector<Hit> out;
  for (const auto& f : found) out.emplace_back(f.project, f.path.lexically_relative(root).string(), f.kind);
  std::sort(out.begin(), out.end());
  return out;
}


}  // namespace

// The table's order and contents are fixed: 16 names, from target to bin.
TEST(RebuildRules, TableOrderFlagsAndExactNames) {
  std::vector<std::string> names;
  for (const auto& r : rebuildable::rules()) names.emplace_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"target", "node_modules", ".next", ".nuxt", ".svelte-kit", ".angular",
                                             ".turbo", ".parcel-cache", ".venv", "venv", "vendor", "Pods", ".gradle",
                                             "build", "obj", "bin"}));
  std::vector<std::string> neither;
  for (const auto& r : rebuildable::rules())
    if (!r.recommended && !r.dependency) neither.emplace_back(r.name);
  // build and bin are the only rules that are neither recommended nor marked as a dependency.
  EXPECT_EQ(neither, (std::vector<std::string>{"build", "bin"}));

  const auto* nm = rebuildable::rule_for("node_modules");
  ASSERT_NE(nm, nullptr);
  EXPECT_EQ(nm->ecosystem, "Node.js");
  EXPECT_EQ(nm->rebuild, "npm install");
  // node_modules counts as a dependency but is not recommended.
  EXPECT_TRUE(nm->dependency);
  EXPECT_FALSE(nm->recommended);
  // rule_for matches the exact name only: a different case, a trailing space or a name outside the
  // table (dist) gives nullptr.
  EXPECT_EQ(rebuildable::rule_for("Target"), nullptr);
  EXPECT_EQ(rebuildable::rule_for("target "), nullptr);
  EXPECT_EQ(rebuildable::rule_for("dist"), nullptr);
}

TEST(RebuildableFind, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    // In the tree, an entry ending with "/" is a folder and "a -> b" a link, as build_tree reads
    // them.
    std::vector<Hit> expected;  // the project text "<root>" stands for the root's own name
  };
  const std::vector<Case> cases = {
      {"a Cargo project", {"app/Cargo.toml", "app/target/x"}, {{"app", "app/target", "target"}}},
      {"a project at the root itself", {"Cargo.toml", "target/"}, {{"<root>", "target", "target"}}},
      {"depth 5 is listed, depth 6 is not",
       {"a/b/c/d/e/package.json", "a/b/c/d/e/node_modules/", "a/b/c/d/e/f/package.json", "a/b/c/d/e/f/node_modules/"},
       {{"a/b/c/d/e", "a/b/c/d/e/node_modules", "node_modules"}}},
      {"names match with their case only",
       {"app/Cargo.toml", "app/Target/sub/Cargo.toml", "app/Target/sub/target/"},
       {{"app/Target/sub", "app/Target/sub/target", "target"}}},
      {"a ruled folder without its marker is neither reported nor entered",
       {"node_modules/pkg/package.json", "node_modules/pkg/node_modules/"},
       {}},
      {"a candidate is never entered",
       {"app/Cargo.toml", "app/target/inner/package.json", "app/target/inner/node_modules/"},
       {{"app", "app/target", "target"}}},
      {"extension markers ignore ASCII case and want a file",
       {"cs/Tool.CSPROJ", "cs/bin/", "fake/y.csproj/", "fake/bin/", "fs/a.fsproj", "fs/obj/"},
       {{"cs", "cs/bin", "bin"}, {"fs", "fs/obj", "obj"}}},
      {"any marker of the list will do",
       {"py/setup.py", "py/.venv/", "gr/settings.gradle.kts", "gr/build/", "gr/.gradle/"},
       {{"gr", "gr/.gradle", ".gradle"}, {"gr", "gr/build", "build"}, {"py", "py/.venv", ".venv"}}},
      {".git and dist are not entered",
       {".git/x/Cargo.toml", ".git/x/target/", "dist/p/Cargo.toml", "dist/p/target/"},
       {}},
      {"links to folders are neither matched nor entered",
       {"elsewhere/proj/Cargo.toml", "elsewhere/proj/target/", "web/package.json", "web/node_modules -> ../elsewhere",
        "outside/proj -> ../elsewhere/proj"},
       {{"elsewhere/proj", "elsewhere/proj/target", "target"}}},
      {"a link used as a marker is followed", {"lk/real.toml", "lk/Cargo.toml -> real.toml", "lk/target/"},
       {{"lk", "lk/target", "target"}}},
  };
  // Each case gets a fresh home so trees do not leak from one case into the next.
  for (const auto& c : cases) {
    TempHome home;
    const fs::path root = home.path() / "Projects";
    fs::create_directories(root);
    build_tree(root, c.tree);
    auto expected = c.expected;
    // Resolved here because the root's own name, Projects, is only known now.
    for (auto& [project, path, kind] : expected)
      if (project == "<root>") project = "Projects";
    std::sort(expected.begin(), expected.end());
    // Both lists are sorted, so the comparison ignores the order of the file system's listing.
    EXPECT_EQ(hits(root, rebuildable::find(root)), expected) << c.what;
    // The same folder named with a trailing separator gives the same projects.
    EXPECT_EQ(hits(root, rebuildable::find(root.string() + "/")), expected) << c.what << " (trailing /)";
  }
}

// A projects folder that is itself a link is followed, but results keep the link's spelling:
// Projects/app/target, not data/code/app/target.
TEST(RebuildableFind, ProjectsFolderThatIsALinkIsSearched) {
  TempHome home;
  build_tree(home.path(), {"data/code/app/Cargo.toml", "data/code/app/target/", "Projects -> data/code"});
  auto found = rebuildable::find(home.path() / "Projects");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].project, "app");
  EXPECT_EQ(found[0].path, home.path() / "Projects/app/target");
  EXPECT_EQ(found[0].ecosystem, "Rust");
}

TEST(RebuildableFind, MissingRootAndFile) {
  TempHome home;
  // A missing root and a root that is a plain file both give an empty list rather than an error.
  EXPECT_TRUE(rebuildable::find(home.path() / "nothing").empty());
  home.write("file", "x");
  EXPECT_TRUE(rebuildable::find(home.path() / "file").empty());
}

TEST(RebuildableFind, MountPointsAreNeitherMatchedNorEntered) {
  // Without a private namespace these mounts would be visible outside the test, so the test is
  // skipped.
  if (!private_mounts) GTEST_SKIP() << "no private mount namespace";
  TempHome home;
  const fs::path root = home.path() / "Projects";
  build_tree(root, {"web/package.json", "web/node_modules/", "disk/", "app/Cargo.toml", "app/target/"});
  // A node_modules that is a mount point is not reported even though its marker is present.
  ASSERT_EQ(::mount("tmpfs", (root / "web/node_modules").c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(::mount("tmpfs", (root / "disk").c_str(), "tmpfs", 0, "size=1m"), 0);
  // Written after mounting, so p sits on the tmpfs and is found only if find enters a mount point.
  build_tree(root, {"disk/p/Cargo.toml", "disk/p/target/"});
  EXPECT_EQ(hits(root, rebuildable::find(root)), (std::vector<Hit>{{"app", "app/target", "target"}}));
  ::umount((root / "disk").c_str());
  ::umount((root / "web/node_modules").c_str());
}

TEST(RebuildableMeasure, SizeTimeAndCancel) {
  TempHome home;
  const fs::path target = home.path() / "p/app/target";
  home.write("p/app/Cargo.toml", "[package]");
  home.write("p/app/target/debug/a", std::string(3000, 'a'));
  home.write("p/app/target/b", std::string(200, 'b'));
  auto found = rebuildable::find(home.path() / "p");
  ASSERT_EQ(found.size(), 1u);

  auto r = rebuildable::measure(found[0], Cancel::never());
  ASSERT_TRUE(r);
  // As the size measurement counts it (folders included), so at least the files' bytes.
  EXPECT_EQ(r->bytes, storage_analyzer::measure_size(target, Cancel::never())->bytes);
  EXPECT_GE(r->bytes, 3200u);
  EXPECT_FALSE(r->partial);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // modifiedUnix is the folder's own modification time in whole seconds, not that of any file
  // inside.
  EXPECT_EQ(r->modifiedUnix, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  // The full JSON shape, fields in this order, as the overview's rebuildable events carry it.
  EXPECT_EQ(rebuildable::to_json(*r).dump(),
            Json({{"project", "app"},
                  {"path", target.string()},
                  {"kind", "target"},
                  {"ecosystem", "Rust"},
                  {"bytes", r->bytes},
                  {"partial", false},
                  {"modifiedUnix", r->modifiedUnix}})
                .dump());

  Slot slot;
  Cancel cancel = slot.start(4);
  slot.cancel();
  // Cancelled before the call: measure returns no value at all.
  EXPECT_FALSE(rebuildable::measure(found[0], cancel));

  // Gone since it was found: nothing to count and no time, but not a failure.
  fs::remove_all(target);
  // A folder removed after it was found yields a value with bytes 0 and modifiedUnix 0, not an
  // empty result.
  auto gone = rebuildable::measure(found[0], Cancel::never());
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->bytes, 0u);
  EXPECT_EQ(gone->modifiedUnix, 0u);
}

TEST(RebuildableGit, InsideAndOutsideARepository) {
  TempHome home;
  const auto git = platform::git_binary();
  ASSERT_TRUE(git) << "git is needed for these tests";

  // No repository anywhere above: harmless, whether git is known or not.
  home.write("loose/app/node_modules/x", "x");
  // Outside any repository the folder is reported as fine to remove, with or without a git
  // program.
  EXPECT_TRUE(rebuildable::safe_for_git(home.path() / "loose/app/node_modules", git));
  EXPECT_TRUE(rebuildable::safe_for_git(home.path() / "loose/app/node_modules", std::nullopt));

  const fs::path repo = home.path() / "web";
  home.write("web/package.json", "{}");
  home.write("web/.gitignore", "node_modules/\n");
  home.write("web/node_modules/left-pad/index.js", "x");
  home.write("web/src/build/out.js", "x");
  ASSERT_TRUE(run_git(repo, {"init", "-q"}));

  EXPECT_TRUE(rebuildable::safe_for_git(repo / "node_modules", git));
  // src is not ignored, and neither is a folder inside it; the answer is the same from a deeper
  // path.
  EXPECT_FALSE(rebuildable::safe_for_git(repo / "src", git)) << "tracked sources are not ignored";
  EXPECT_FALSE(rebuildable::safe_for_git(repo / "src/build", git)) << "found from a deeper folder too";
  // Without a git program, or with one that cannot run, a folder inside a repository is not
  // reported as fine.
  EXPECT_FALSE(rebuildable::safe_for_git(repo / "node_modules", std::nullopt)) << "no git: not sure";
  EXPECT_FALSE(rebuildable::safe_for_git(repo / "node_modules", std::string("/nonexistent/git")));
  // The file system's root is never reported as fine.
  EXPECT_FALSE(rebuildable::safe_for_git("/", git));
}

TEST(RebuildableGit, RunsNothingTheRepositoryNames) {
  TempHome home;
  const auto git = platform::git_binary();
  ASSERT_TRUE(git);
  const fs::path repo = home.path() / "web";
  home.write("web/.gitignore", "node_modules/\n");
  home.write("web/node_modules/x", "x");
  ASSERT_TRUE(run_git(repo, {"init", "-q"}));
  ASSERT_TRUE(run_git(repo, {"add", ".gitignore"}));
  // A commit creates the index, which check-ignore reads and which triggers the configured
  // monitor.
  ASSERT_TRUE(run_git(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"}));
  // git check-ignore starts a configured file-system monitor when it reads the index.
  const fs::path marker = home.path() / "monitor-ran";
  // The monitor script only touches a marker file, so its running can be detected afterwards.
  const fs::path monitor = home.write("monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(monitor, fs::perms::owner_all);
  ASSERT_TRUE(run_git(repo, {"config", "core.fsmonitor", monitor.string()}));
  // The hooks path, signature display and gpg program are set so that other repository-named
  // programs would be configured too.
  ASSERT_TRUE(run_git(repo, {"config", "core.hooksPath", (home.path() / "hooks").string()}));
  ASSERT_TRUE(run_git(repo, {"config", "log.showSignature", "true"}));
  ASSERT_TRUE(run_git(repo, {"config", "gpg.program", monitor.string()}));
  (void)run_git(repo, {"check-ignore", "-q", "--", "node_modules"});
  ASSERT_TRUE(fs::exists(marker)) << "the fixture's monitor must run under plain git";
  // The marker is removed so that any new marker can only come from safe_for_git.
  fs::remove(marker);

  EXPECT_TRUE(rebuildable::safe_for_git(repo / "node_modules", git));
  // A tracked, non-ignored file must be refused.
  EXPECT_FALSE(rebuildable::safe_for_git(repo / ".gitignore", git));
  // No marker means safe_for_git ran none of the programs the repository configuration names.
  EXPECT_FALSE(fs::exists(marker));
}
