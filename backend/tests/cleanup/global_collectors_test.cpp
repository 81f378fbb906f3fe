// The user-folder categories of the global cleanup on fixture homes: installers and archives in
// the user folders, old downloads, the per-folder rules, and the bounded walk they share.
#include <limits>

#include <gtest/gtest.h>

#include "cleanup/global_collectors.hpp"
#include "cleanup/global_scan.hpp"
#include "core/byte_size.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::global_cleanup;
using zembrol::testing::TempHome;
using zembrol::testing::build_tree;
using zembrol::testing::set_age;

namespace {

// One day in seconds, the unit set_age takes.
constexpr std::int64_t day = 86400;
constexpr std::uint64_t mib = 1'048'576;

// English is set so the notes compare as English text. French is restored afterwards.
struct Folders : ::testing::Test {
  TempHome home;
  GlobalConfig config;

  void SetUp() override { i18n::set("en"); }
  void TearDown() override { i18n::set("fr"); }

  // The context is rebuilt on every call, so changes a test makes to config take effect on the
  // next collect.
  Ctx ctx() const { return make_ctx(config, Roots::for_os(home.path(), platform::Os::Linux), Cancel::never()); }

  // (path relative to home, note) of a category, sorted.
  std::vector<std::pair<std::string, std::string>> found(std::string_view id) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : collect(id, ctx())) {
      // None of the user-folder categories may pre-tick an item.
      EXPECT_FALSE(t.recommended) << t.path;
      // A candidate without a note is shown as "-".
      out.emplace_back(t.path.lexically_relative(home.path()).string(), t.note.value_or("-"));
    }
    // Sorted so the comparison does not depend on the order of the walk.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> paths(std::string_view id) const {
    std::vector<std::string> out;
    for (const auto& [p, note] : found(id)) out.push_back(p);
    return out;
  }

  void sized(const std::string& rel, std::uint64_t length) const {
    // resize_file sets the length without writing any data, so a 300 MiB fixture stays cheap to
    // create.
    zembrol::testing::write(home.path() / rel, "");
    fs::resize_file(home.path() / rel, length);
  }
};

}  // namespace

TEST_F(Folders, InstallersDownToFourLevelsAndNeverInsideSkippedFolders) {
  build_tree(home.path(), {
                              "Desktop/a/b/c/d/setup.EXE", "Desktop/a/b/c/d/e/deep.exe", "Downloads/tool.AppImage",
                              "Downloads/pkg.deb", "Downloads/readme.txt", "Documents/node_modules/x.iso",
                              "Documents/target/x.iso", "Documents/.git/x.iso", "Documents/Thing.app/x.iso",
                              "Documents/Thing.bundle/x.iso", "Documents/a.app", "Elsewhere/real.iso",
                              "Documents/linked -> ../Elsewhere", "Documents/alias.iso -> ../Elsewhere/real.iso",
                          });
  // 12 days plus 5 seconds is reported as 12 days, so ages are whole days rounded down. Files just
  // created report 0 days.
  set_age(home.path() / "Desktop/a/b/c/d/setup.EXE", 12 * day + 5);
  const auto got = found("installers");
  // Extensions match in any case (.EXE). deep.exe, one folder deeper than setup.EXE, is left out.
  // Nothing under the skipped folders, the links, Elsewhere or readme.txt appears.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Desktop/a/b/c/d/setup.EXE", "Not modified for 12 days"},
                     {"Downloads/pkg.deb", "Not modified for 0 days"},
                     {"Downloads/tool.AppImage", "Not modified for 0 days"},
                 }));
}

TEST_F(Folders, ArchivesFromTheChosenSizeOnwards) {
  // One byte under 100 MiB is left out and exactly 100 MiB is kept, so the default threshold is
  // inclusive. .tar.gz and .tar.zst count as archives; .iso does not.
  sized("Downloads/below.zip", 100 * mib - 1);
  sized("Downloads/exact.zip", 100 * mib);
  sized("Documents/backup.tar.gz", 300 * mib);
  sized("Documents/data.tar.zst", 300 * mib);
  sized("Documents/big.iso", 300 * mib);
  EXPECT_EQ(paths("archives"), (std::vector<std::string>{"Documents/backup.tar.gz", "Documents/data.tar.zst",
                                                         "Downloads/exact.zip"}));
  // A size in MiB past the 64-bit range is the largest size, not a wrapped-around small one.
  config.archiveMinMib = std::uint64_t{1} << 44;
  EXPECT_TRUE(paths("archives").empty());
  EXPECT_EQ(mib_bytes(std::uint64_t{1} << 44), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(mib_bytes(100), 100 * mib);
}

TEST_F(Folders, OldDownloadsByTheirOwnAge) {
  build_tree(home.path() / "Downloads", {".hidden/", "ninety-one/inside", "eighty-nine", "ninety", "future"});
  // Hidden entries are left out even at 400 days.
  set_age(home.path() / "Downloads/.hidden", 400 * day);
  // The folder is judged by its own age, set here, not by the age of its content.
  set_age(home.path() / "Downloads/ninety-one", 91 * day + 5);
  set_age(home.path() / "Downloads/eighty-nine", 89 * day + 5);
  // 90 days and 5 seconds is kept and 89 days is not, so the 90-day default is inclusive.
  set_age(home.path() / "Downloads/ninety", 90 * day + 5);
  // A date three days in the future is skipped at the default age.
  set_age(home.path() / "Downloads/future", -3 * day);
  EXPECT_EQ(found("old_downloads"), (std::vector<std::pair<std::string, std::string>>{
                                        {"Downloads/ninety", "Not modified for 90 days"},
                                        {"Downloads/ninety-one", "Not modified for 91 days"},
                                    }));
  config.downloadAgeDays = 0;
  EXPECT_EQ(paths("old_downloads"), (std::vector<std::string>{"Downloads/eighty-nine", "Downloads/future",
                                                              "Downloads/ninety", "Downloads/ninety-one"}));
  // At age 0, entry [1] of the sorted list is Downloads/future. Its negative age is reported as 0
  // days.
  EXPECT_EQ(found("old_downloads")[1].second, "Not modified for 0 days");
}

TEST_F(Folders, RulesNormaliseTheirExtensionsAndTakeTheirFolderAsTyped) {
  build_tree(home.path() / "Work", {"a.zip", "b.ZIP", "c.tar.gz", "d.txt", "noext", "1/2/3/4/5/6/7/8/deep8.zip",
                                    "1/2/3/4/5/6/7/8/9/deep9.zip"});
  // The folder is typed with a trailing slash, and the note must quote it unchanged.
  const std::string folder = (home.path() / "Work").string() + "/";
  struct Case {
    const char* what;
    std::vector<CustomRule> rules;
    std::vector<std::string> expected;
  } cases[] = {
      {"zip in any case", {{folder, {" .ZIP ", ""}, 0, 0}}, {"Work/1/2/3/4/5/6/7/8/deep8.zip", "Work/a.zip", "Work/b.ZIP"}},
      {"a lone dot takes every file",
       {{folder, {"."}, 0, 0}},
       {"Work/1/2/3/4/5/6/7/8/deep8.zip", "Work/a.zip", "Work/b.ZIP", "Work/c.tar.gz", "Work/d.txt", "Work/noext"}},
      {"an extension is the last one", {{folder, {"tar.gz"}, 0, 0}}, {}},
      {"relative or empty folders", {{"Work", {}, 0, 0}, {"", {}, 0, 0}}, {}},
      {"age and size", {{folder, {}, 30, 0}, {folder, {}, 0, 1}}, {"Work/d.txt"}},
  };
  // d.txt is the only file both older than 30 days and of at least 1 MiB, the limits of the "age
  // and size" rules.
  set_age(home.path() / "Work/d.txt", 40 * day);
  fs::resize_file(home.path() / "Work/d.txt", 2 * mib);
  for (const auto& c : cases) {
    config.customRules = c.rules;
    auto got = paths("custom");
    // Duplicates are removed because two rules of one case can both list the same file.
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, c.expected) << c.what;
  }
  config.customRules = {{folder, {"txt"}, 0, 0}};
  EXPECT_EQ(found("custom"), (std::vector<std::pair<std::string, std::string>>{{"Work/d.txt", "Rule: " + folder}}));
  // The extensions are trimmed, their leading dots stripped, lowercased, and empties dropped. That
  // is why {"."} acts like no filter and takes every file.
  EXPECT_EQ(normalise_extensions({"  ..Js ", "ts", " ", "."}), (std::vector<std::string>{"js", "ts"}));
}

TEST_F(Folders, UnknownIdsAndOldLogsFindNothing) {
  build_tree(home.path(), {"Downloads/setup.exe"});
  config.downloadAgeDays = 0;
  // Ids are case-sensitive, the empty id finds nothing, and "custom" finds nothing without rules.
  // downloadAgeDays 0 would make setup.exe old, yet none of these ids lists it.
  for (const char* id : {"old_logs", "Installers", "", "custom"}) EXPECT_TRUE(collect(id, ctx()).empty()) << id;
}

TEST_F(Folders, AnOldLargeArchiveInDownloadsIsReportedOnceUnderArchives) {
  // 200 MiB and 100 days old, the file qualifies as both an archive and an old download.
  sized("Downloads/old.zip", 200 * mib);
  set_age(home.path() / "Downloads/old.zip", 100 * day);
  config.categories = {"old_downloads", "archives"};
  IndexCell index;
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  std::vector<std::pair<std::string, std::size_t>> got;
  run(config, index, roots, Cancel::never(), 2, [&](GlobalEvent e) {
    if (e.kind == GlobalEvent::Kind::category) got.emplace_back(e.id, e.candidates.size());
  });
  // archives is emitted first although config lists old_downloads first. It keeps the file,
  // leaving old_downloads empty.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{{"archives", 1}, {"old_downloads", 0}}));
}
