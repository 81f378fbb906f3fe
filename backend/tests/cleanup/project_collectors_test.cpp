// The project categories of the global cleanup on a fixture home: which rebuildable folders are
// proposed, with which note and advice, as real git sees the work trees; and the set-aside editor
// databases.
#include <cstdlib>

#include <gtest/gtest.h>

#include "cleanup/project_collectors.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::global_cleanup;
using zembrol::testing::TempHome;
using zembrol::testing::run_git;
using zembrol::testing::build_tree;
using zembrol::testing::set_age;

namespace {

// Ages are given in seconds; the extra 60 s puts an age a minute past a whole day count, so 200 *
// day + 60 shows in the note as "200 days" and 179 * day + 60 stays under a 180-day limit.
constexpr std::int64_t day = 86400;


using Row = std::tuple<std::string, std::string, bool>;  // (path relative to home, note, recommended)

// Each test gets a fresh temporary home, with the project folders built under its Projects folder.
struct Projects : ::testing::Test {
  TempHome home;
  fs::path projects = home.path() / "Projects";

  // Tests switch to English with i18n::set, so the language is put back to French after each one
  // and no test inherits another's language.
  void TearDown() override { i18n::set("fr"); }

  // One project folder: its files, then its rebuildable folder aged.
  void project(const std::string& name, std::vector<std::string> files, const std::string& folder, std::int64_t age) {
    // The rebuildable folder is given one file so build_tree creates it as a folder; only that
    // folder is then aged, not the project's own files.
    files.push_back(folder + "/inside");
    build_tree(projects / name, files);
    set_age(projects / name / folder, age);
  }

  // Runs build_artifacts on the Linux roots of the temporary home and turns each target into a
  // Row, with "-" for a missing note; the default limit of 180 days is what the "young" project
  // falls under.
  std::vector<Row> collected(std::uint32_t node_modules_age = 180) {
    GlobalConfig config;
    config.nodeModulesAgeDays = node_modules_age;
    const Ctx ctx = make_ctx(config, Roots::for_os(home.path(), platform::Os::Linux), Cancel::never());
    std::vector<Row> out;
    for (const auto& t : build_artifacts(ctx))
      out.emplace_back(t.path.lexically_relative(home.path()).string(), t.note.value_or("-"), t.recommended);
    // Sorted by path, so the comparison does not depend on the order in which folders were found.
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(Projects, NotesAndAdviceInBothLanguages) {
  // Old enough (200 > 180 days), has a lockfile, and its git repository ignores node_modules, so
  // it is proposed with the plain note.
  project("web", {"package.json", "yarn.lock"}, "node_modules", 200 * day + 60);
  ASSERT_TRUE(run_git(projects / "web", {"init", "-q"}));
  zembrol::testing::write(projects / "web/.gitignore", "node_modules/\n");
  // Without yarn.lock or another lockfile, the note gains "no lockfile".
  project("nolock", {"package.json"}, "node_modules", 200 * day + 60);
  // 179 days is under the 180-day limit, so this one is absent from the expected list.
  project("young", {"package.json"}, "node_modules", 179 * day + 60);
  project("py", {"pyproject.toml"}, ".venv", 200 * day + 60);
  // Three hours old: still proposed, but with the "used today" note and not recommended.
  project("hot", {"Cargo.toml"}, "target", 3 * 3600);
  project("cold", {"Cargo.toml"}, "target", 3 * day + 60);
  project("dotnet", {"app.csproj"}, "bin", 10 * day + 60);
  // A repository without a .gitignore: git sees target as untracked work, so this folder is absent
  // from the expected list.
  project("tracked", {"Cargo.toml"}, "target", 3 * day + 60);
  ASSERT_TRUE(run_git(projects / "tracked", {"init", "-q"}));
  // A development folder that is itself the project.
  build_tree(home.path() / "code", {"Cargo.toml", "target/x"});
  set_age(home.path() / "code/target", 5 * day);

  i18n::set("en");
  EXPECT_EQ(collected(), (std::vector<Row>{
                             {"Projects/cold/target", "cold · target · recreated by cargo build", true},
                             {"Projects/dotnet/bin", "dotnet · bin · recreated by dotnet build", false},
                             {"Projects/hot/target", "hot · target · used today: probably an active project", false},
                             {"Projects/nolock/node_modules",
                              "nolock · node_modules · not reinstalled for 200 days · npm install · no lockfile", false},
                             {"Projects/py/.venv", "py · .venv · not reinstalled for 200 days · pip install", false},
                             {"Projects/web/node_modules", "web · node_modules · not reinstalled for 200 days · npm install",
                              false},
                             {"code/target", "code · target · recreated by cargo build", true},
                         }));
  i18n::set("fr");
  const auto fr = collected();
  // The French run finds the same seven rows; sorting by path puts cold, hot and nolock at 0, 2
  // and 3.
  ASSERT_EQ(fr.size(), 7u);
  EXPECT_EQ(std::get<1>(fr[0]), "cold · target · recréé par cargo build");
  EXPECT_EQ(std::get<1>(fr[2]), "hot · target · utilisé aujourd'hui : projet probablement en cours");
  EXPECT_EQ(std::get<1>(fr[3]),
            "nolock · node_modules · non réinstallé depuis 200 jours · npm install · aucun fichier de verrouillage");
}

TEST_F(Projects, ADependencyOfAnyAgeWithTheLimitAtZero) {
  // Only one hour old, yet with the limit at zero it is still proposed, with a note of 0 days.
  project("web", {"package.json", "package-lock.json"}, "node_modules", 3600);
  i18n::set("en");
  EXPECT_EQ(collected(0), (std::vector<Row>{{"Projects/web/node_modules",
                                             "web · node_modules · not reinstalled for 0 days · npm install", false}}));
}

TEST_F(Projects, WithoutGitOnlyFoldersOutsideWorkTreesAreProposed) {
  project("ignored", {"Cargo.toml"}, "target", 3 * day + 60);
  ASSERT_TRUE(run_git(projects / "ignored", {"init", "-q"}));
  zembrol::testing::write(projects / "ignored/.gitignore", "target/\n");
  project("loose", {"Cargo.toml"}, "target", 3 * day + 60);
  i18n::set("en");
  // With git reachable, both the ignored target inside the repository and the loose one are
  // proposed.
  ASSERT_EQ(collected().size(), 2u);

  const fs::path empty = home.path() / "no-programs";
  fs::create_directories(empty);
  // PATH is pointed at an empty folder so no git can be found, and it is restored right after the
  // collection, before any check can end the test.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.c_str(), 1);
  const auto without = collected();
  ::setenv("PATH", saved.c_str(), 1);
  // Without git, the target inside a work tree is left out even though its .gitignore lists it;
  // only the one outside any repository remains.
  EXPECT_EQ(without, (std::vector<Row>{{"Projects/loose/target", "loose · target · recreated by cargo build", true}}));
}

TEST_F(Projects, CorruptedEditorDatabasesAreListedForReviewOnly) {
  const fs::path storage = home.path() / ".config/Cursor/User/globalStorage";
  // The live database and the ".x1" suffix are not listed; the bare suffix and the numeric one
  // are.
  build_tree(storage, {"state.vscdb", "state.vscdb.corrupted.1712", "state.vscdb.corrupted.", "state.vscdb.corrupted.x1"});
  i18n::set("en");
  const Ctx ctx = make_ctx(GlobalConfig{}, Roots::for_os(home.path(), platform::Os::Linux), Cancel::never());
  std::vector<Row> got;
  for (const auto& t : corrupted_dbs(ctx)) got.emplace_back(t.path.filename().string(), t.note.value_or("-"), t.recommended);
  std::sort(got.begin(), got.end());
  // These copies are only listed for review: the note says so and neither is recommended.
  EXPECT_EQ(got, (std::vector<Row>{{"state.vscdb.corrupted.", "Review by hand", false},
                                   {"state.vscdb.corrupted.1712", "Review by hand", false}}));
  fs::remove_all(home.path() / ".config/Cursor");
  // Once the editor folder is gone, the collector returns nothing rather than an error.
  EXPECT_TRUE(corrupted_dbs(ctx).empty());
}
