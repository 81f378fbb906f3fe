// The editor inventory: version keys and versioned names, the JetBrains and VS Code family rules
// on fixture homes with a fixture system root, the driver's orders, sizes and reclaimable bytes,
// and the command.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "devtools/ide_inventory.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::ide_cleanup;
using zembrol::testing::build_tree;
using zembrol::testing::TempHome;

namespace {

// "name (installed): kind version status +|-" per candidate, products and their candidates in order
// of name and path, so a case reads as one list.
std::vector<std::string> summary(const ProductMap& map) {
  // Each product pairs an optional installed version (first) with its candidates (second). The
  // candidates are copied and sorted by path so that a case reads the same every time. A product
  // with no candidates still gives a "name (version):" line.
  std::vector<std::string> out;
  for (const auto& [name, product] : map) {
    auto candidates = product.second;
    std::sort(candidates.begin(), candidates.end(),
              [](const IdeCandidate& a, const IdeCandidate& b) { return a.path < b.path; });
    // A missing installed version prints as "-". An empty but present version prints as "()".
    std::string head = name + " (" + product.first.value_or("-") + ")";
    if (candidates.empty()) out.push_back(head + ":");
    for (const auto& c : candidates)
      out.push_back(head + ": " + c.itemKind + " " + c.version + " " + c.status + " " + (c.recommended ? "+" : "-") +
                    " " + c.note);
  }
  return out;
}

// Builds a product-info.json text, leaving the "version" key out when version is empty. For
// example, info("Zed2024.1", "Zed", "") gives {"dataDirectoryName": "Zed2024.1", "name": "Zed"}.
std::string info(const std::string& dir, const std::string& name, const std::string& version) {
  std::string v = version.empty() ? "" : ", \"version\": \"" + version + "\"";
  return "{\"dataDirectoryName\": \"" + dir + "\", \"name\": \"" + name + "\"" + v + "}";
}

// sys is a fake system root inside the temporary home, passed to the scanners in place of "/". The
// roots are the Linux rules for the home.
struct Fixture : ::testing::Test {
  TempHome home;
  fs::path sys = home.path() / "sys";
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  Fixture() { i18n::set("en"); }
  ~Fixture() override { i18n::set("fr"); }
  void file(const fs::path& p, const std::string& text) const { zembrol::testing::write(p, text); }
  void folder(const fs::path& p) const { fs::create_directories(p); }
};

}  // namespace

// Every run of digits becomes one piece and any other character separates pieces. For example,
// "1.85.0-abc123" gives {1, 85, 0, 123}.
TEST(VersionKey, Table) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> key;
  };
  const std::vector<Case> cases = {
      {"10.2.4", {10, 2, 4}},
      {"1.85.0-abc123", {1, 85, 0, 123}},
      {"", {}},
      {"abc", {}},
      {"2024.10", {2024, 10}},
      {"é7ü8", {7, 8}},
      {"1.123456789012345678901", {1, 0}},  // a piece past 64 bits reads 0
      {"18446744073709551615", {18446744073709551615ull}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_key(c.text), c.key) << c.text;
  // Keys compare piece by piece as numbers: 9 < 10 orders 10.9 before 10.10, a shorter equal
  // prefix comes first, and the empty key comes before everything.
  EXPECT_LT(version_key("10.9"), version_key("10.10"));
  EXPECT_LT(version_key("3.1"), version_key("3.1.1"));
  EXPECT_LT(version_key(""), version_key("0"));
}

// Per this table, a name splits only when it has a prefix and a dotted version made of digits
// whose first number has at least two digits. So "Editor10.2.3" splits but "Editor1.2.3",
// "Editor100" and "Editor100.1-beta" do not.
TEST(SplitVersioned, Table) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> split;
  };
  const std::vector<Case> cases = {
      {"Editor100.10", std::make_pair("Editor", "100.10")},
      {"Editor10.2.3", std::make_pair("Editor", "10.2.3")},
      {"IntelliJIdea2024.1", std::make_pair("IntelliJIdea", "2024.1")},
      {"Editor100", std::nullopt},
      {"Editor100.1-beta", std::nullopt},
      {"Editor1.2.3", std::nullopt},
      {"100.10", std::nullopt},
      {"Toolbox", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_versioned(c.name), c.split) << c.name;
}

using JetBrains = Fixture;

// The install's data folder Editor2024.1 is listed under the product name "Big Editor" as current
// and not recommended. Other versions are listed under "Editor" with the same installed version:
// an older cache is replaced, the newer 2024.2 is a possible trial, and the older settings are
// carried over. Other, with no install, is uninstalled.
TEST_F(JetBrains, OneInstallWithOldTrialAndUninstalledVersions) {
  file(sys / "opt/editor/product-info.json", info("Editor2024.1", "Big Editor", "2024.1.4"));
  for (const char* d : {"Editor2023.3", "Editor2024.1", "Editor2024.2", "Other2023.1"}) folder(home.path() / ".cache/JetBrains" / d);
  for (const char* d : {"Editor2023.3", "Editor2024.1"}) folder(home.path() / ".config/JetBrains" / d);

  EXPECT_EQ(summary(jetbrains(roots, sys)), (std::vector<std::string>{
      "Big Editor (2024.1.4): cache 2024.1 current - Installed version: in use",
      "Big Editor (2024.1.4): settings 2024.1 current - Installed version: in use",
      "Editor (2024.1.4): cache 2023.3 old + Old version, replaced",
      "Editor (2024.1.4): cache 2024.2 old + Newer version that is no longer installed (a trial?)",
      "Editor (2024.1.4): settings 2023.3 old + Settings of an old version, carried over by a newer one",
      "Other (-): cache 2023.1 uninstalled + Uninstalled product",
  }));
}

// Before each case, the system root and the home's data and application folders are removed.
// Results are compared as sorted lists.
TEST_F(JetBrains, LinuxInstallPlacesAndDataFolders) {
  struct Case {
    const char* what;
    std::function<void(const Fixture&)> build;
    std::vector<std::string> expected;
  };
  const fs::path cache = ".cache/JetBrains";
  const std::vector<Case> cases = {
      {"nothing at all", [](const Fixture&) {}, {}},
      {"a snap install through current/",
       [&](const Fixture& f) {
         // A snap install is found through snap/<name>/current.
         f.file(f.sys / "snap/pycharm/current/product-info.json", info("PyCharm2024.2", "PyCharm", "2024.2.1"));
         f.folder(f.home.path() / cache / "PyCharm2024.2");
       },
       {"PyCharm (2024.2.1): cache 2024.2 current - Installed version: in use"}},
      {"a Toolbox install in the home",
       [&](const Fixture& f) {
         // A Toolbox install is found under the home's Toolbox apps folder. Its cache from 2024.1
         // is older than the installed 2024.3, so it is replaced.
         f.file(f.home.path() / ".local/share/JetBrains/Toolbox/apps/goland/product-info.json",
                info("GoLand2024.3", "GoLand", "2024.3"));
         f.folder(f.home.path() / cache / "GoLand2024.1");
       },
       {"GoLand (2024.3): cache 2024.1 old + Old version, replaced"}},
      {"~/Applications",
       [&](const Fixture& f) {
         f.file(f.home.path() / "Applications/clion/product-info.json", info("CLion2024.1", "CLion", "2024.1"));
         f.folder(f.home.path() / ".config/JetBrains/CLion2024.1");
       },
       {"CLion (2024.1): settings 2024.1 current - Installed version: in use"}},
      {"plugins folders read as settings and count for the newest settings",
       [&](const Fixture& f) {
         // Folders in .local/share/JetBrains read as settings. The newest settings (2024.1) are
         // kept and not recommended, while older ones are recommended. The Toolbox folder does not
         // split, so it is not a candidate.
         f.folder(f.home.path() / ".local/share/JetBrains/Rider2023.1");
         f.folder(f.home.path() / ".local/share/JetBrains/Rider2024.1");
         f.folder(f.home.path() / ".config/JetBrains/Rider2023.3");
         f.folder(f.home.path() / ".local/share/JetBrains/Toolbox");
       },
       {"Rider (-): settings 2023.1 uninstalled + Settings of an old version, carried over by a newer one",
        "Rider (-): settings 2023.3 uninstalled + Settings of an old version, carried over by a newer one",
        "Rider (-): settings 2024.1 uninstalled - Settings and plugins: keep them if you plan to reinstall this product"}},
      {"invalid JSON skips the entry even when another description file is valid",
       [&](const Fixture& f) {
         // The invalid file at opt/idea hides the valid one under current/. The product counts as
         // uninstalled.
         f.file(f.sys / "opt/idea/product-info.json", "{\"dataDirectoryName\": ");
         f.file(f.sys / "opt/idea/current/product-info.json", info("Idea2024.1", "IDEA", "2024.1"));
         f.folder(f.home.path() / cache / "Idea2024.1");
       },
       {"Idea (-): cache 2024.1 uninstalled + Uninstalled product"}},
      {"no version: the install counts with an empty version",
       [&](const Fixture& f) {
         // An install without a version still makes its own data folder current and older folders
         // replaced, with an empty installed version.
         f.file(f.sys / "opt/ws/product-info.json", info("WebStorm2024.1", "WebStorm", ""));
         f.folder(f.home.path() / cache / "WebStorm2024.1");
         f.folder(f.home.path() / cache / "WebStorm2023.1");
       },
       {"WebStorm (): cache 2024.1 current - Installed version: in use",
        "WebStorm (): cache 2023.1 old + Old version, replaced"}},
      {"names that do not split, files and numeric order",
       [&](const Fixture& f) {
         // Installed 2024.9 is numerically older than 2024.10, which therefore reads as a trial.
         // The names that do not split and the plain file named like a version give no candidates.
         f.file(f.sys / "opt/e/product-info.json", info("Editor2024.9", "Editor", "2024.9"));
         f.folder(f.home.path() / cache / "Editor2024.10");
         f.folder(f.home.path() / cache / "Editor1.2.3");
         f.folder(f.home.path() / cache / "Editor2024");
         f.folder(f.home.path() / cache / "Editor2024.1-eap");
         f.file(f.home.path() / cache / "Editor2023.1", "a file");
       },
       {"Editor (2024.9): cache 2024.10 old + Newer version that is no longer installed (a trial?)"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(sys);
    for (const char* d : {".cache", ".config", ".local", "Applications"}) fs::remove_all(home.path() / d);
    c.build(*this);
    auto got = summary(jetbrains(roots, sys));
    auto want = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
}

// The note is written in the language set at the time of the call.
TEST_F(JetBrains, NotesFollowTheLanguageOfTheCall) {
  folder(home.path() / ".cache/JetBrains/Other2023.1");
  i18n::set("fr");
  EXPECT_EQ(summary(jetbrains(roots, sys)), (std::vector<std::string>{"Other (-): cache 2023.1 uninstalled + Produit désinstallé"}));
}

using VsCode = Fixture;

// The installed version and the cached-data versions show the first 10 characters of the
// 16-character commit.
TEST_F(VsCode, Rules) {
  struct Case {
    const char* what;
    std::function<void(const Fixture&)> build;
    std::vector<std::string> expected;
  };
  const std::string commit = "0123456789abcdef";
  auto product = [&](const Fixture& f, const char* install, const std::string& text) {
    f.file(f.sys / install / "resources/app/product.json", text);
  };
  const std::string with_commit = "{\"commit\": \"" + commit + "\"}";
  // Case notes: an install with no candidates is still listed. An install with neither a commit
  // nor candidates is not. The first product.json found decides even when it is invalid, leaving
  // the install unknown and its data old but not recommended.
  const std::vector<Case> cases = {
      {"installed with nothing left behind is listed empty",
       [&](const Fixture& f) { product(f, "usr/share/code", with_commit); }, {"VS Code (0123456789):"}},
      {"no commit string and no candidate: not listed",
       [&](const Fixture& f) { product(f, "opt/cursor", "{\"version\": \"1.0\"}"); }, {}},
      {"the first readable product.json decides, even when invalid",
       [&](const Fixture& f) {
         product(f, "usr/share/code", "not json");
         product(f, "opt/visual-studio-code", with_commit);
         f.folder(f.home.path() / ".config/Code/CachedData" / commit);
       },
       {"VS Code (-): cachedData 0123456789 old - Data from an old version of the editor"}},
      {"the snap location counts",
       [&](const Fixture& f) { product(f, "snap/code/current/usr/share/code", with_commit); }, {"VS Code (0123456789):"}},
      {"cached data: exact commit is current, a longer or shorter name is old",
       [&](const Fixture& f) {
         // The folder named with the exact commit is current. The 17-character and 15-character
         // names are old and recommended. The file in CachedData is ignored.
         product(f, "opt/cursor", with_commit);
         for (const std::string& n : {commit, commit + "0", commit.substr(0, 15)})
           f.folder(f.home.path() / ".config/Cursor/CachedData" / n);
         f.file(f.home.path() / ".config/Cursor/CachedData/afile", "");
       },
       {"Cursor (0123456789): cachedData 0123456789 current - Installed version",
        "Cursor (0123456789): cachedData 0123456789 old + Data from an old version of the editor",
        "Cursor (0123456789): cachedData 0123456789 old + Data from an old version of the editor"}},
      {"extension packages: a folder gives one candidate, a file none",
       [&](const Fixture& f) {
         // A CachedExtensionVSIXs folder gives one vsix candidate with an empty version. Cursor's
         // path of the same name is a file and gives none.
         f.folder(f.home.path() / ".config/Code/CachedExtensionVSIXs/x");
         f.file(f.home.path() / ".config/Cursor/CachedExtensionVSIXs", "");
       },
       {"VS Code (-): vsix  old + Downloaded extension packages, already installed"}},
      {"replaced extensions: grouped by id in any case, platform suffix dropped, in-use and single ones kept",
       [&](const Fixture& f) {
         // ms-python versions are grouped whatever their case, and the -linux-x64 suffix is
         // dropped. 2024.3.0 is named in extensions.json and kept. rust-analyzer is alone, and the
         // last two folders give no candidate. Entries with a non-string location or that are not
         // objects are skipped.
         const fs::path ext = f.home.path() / ".vscode/extensions";
         for (const char* d : {"ms-python.python-2024.1.0", "MS-Python.Python-2024.2.0-linux-x64", "ms-python.python-2024.3.0",
                               "rust-lang.rust-analyzer-0.3.1", "nover-folder", "a.b-1.2a"})
           f.folder(ext / d);
         f.file(ext / "extensions.json",
                R"([{"relativeLocation": "ms-python.python-2024.3.0"}, {"relativeLocation": 4}, "x"])");
       },
       {"VS Code (-): extension 2024.1.0 old + ms-python.python: old version, replaced",
        "VS Code (-): extension 2024.2.0 old + ms-python.python: old version, replaced"}},
      {"an extensions.json without any location disables the search",
       [&](const Fixture& f) {
         // The extensions.json is an object rather than a list, so no location is read and neither
         // folder becomes a candidate.
         const fs::path ext = f.home.path() / ".cursor/extensions";
         f.folder(ext / "a.b-1.0.0");
         f.folder(ext / "a.b-1.1.0");
         f.file(ext / "extensions.json", R"({"relativeLocation": "a.b-1.1.0"})");
       },
       {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(sys);
    for (const char* d : {".config", ".vscode", ".cursor"}) fs::remove_all(home.path() / d);
    c.build(*this);
    auto got = summary(vscode_family(roots, sys));
    auto want = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
}

using Inventory = Fixture;

// There is no install, so every Editor folder is uninstalled. Items are ordered by version, newest
// first, and ties go to the larger item.
TEST_F(Inventory, OrdersItemsAndProductsAndCountsRecommendedBytes) {
  const fs::path cache = home.path() / ".cache/JetBrains";
  // Editor: sizes chosen so that version order and size order disagree.
  file(cache / "Editor2024.9/f", std::string(9000, 'x'));
  file(cache / "Editor2024.10/f", std::string(1000, 'x'));
  file(cache / "Editor2023.1.1/f", std::string(100, 'x'));
  file(cache / "Editor2023.1/f", std::string(5000, 'x'));
  // A settings folder not recommended (no newer settings) counts nowhere in reclaimable.
  file(home.path() / ".config/JetBrains/Editor2024.10/big", std::string(50000, 'x'));
  // Cursor: equal (empty) versions ordered by size; 2 recommended items.
  file(home.path() / ".config/Cursor/CachedExtensionVSIXs/p", std::string(3000, 'x'));
  fs::create_directories(home.path() / ".cursor/extensions/a.b-1.0.0");
  fs::create_directories(home.path() / ".cursor/extensions/a.b-2.0.0");
  file(home.path() / ".cursor/extensions/extensions.json", R"([{"relativeLocation": "a.b-2.0.0"}])");

  // A null index means every size is measured by walking the folders.
  auto products = inventory(nullptr, roots, sys);
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].name, "Editor");
  EXPECT_EQ(products[0].family, "jetbrains");
  std::vector<std::string> versions;
  for (const auto& i : products[0].items) versions.push_back(i.itemKind + " " + i.version);
  // Equal versions: the larger first (the settings folder holds 50000 bytes).
  EXPECT_EQ(versions, (std::vector<std::string>{"settings 2024.10", "cache 2024.10", "cache 2024.9", "cache 2023.1.1", "cache 2023.1"}));
  std::uint64_t recommended = 0;
  for (const auto& i : products[0].items) {
    ASSERT_TRUE(i.entry.allocated);
    if (i.recommended) recommended += *i.entry.allocated;
  }
  EXPECT_EQ(products[0].reclaimable, recommended);

  // Cursor comes second, after Editor. Its old extension a.b-1.0.0 comes first and its vsix, with
  // an empty version, last. a.b-2.0.0 is in use and not listed.
  EXPECT_EQ(products[1].name, "Cursor");
  EXPECT_EQ(products[1].family, "vscode");
  ASSERT_EQ(products[1].items.size(), 2u);
  EXPECT_EQ(products[1].items[0].version, "1.0.0");
  EXPECT_EQ(products[1].items[1].itemKind, "vsix") << "an empty version sorts after every version with digits";
}

// VS Code is installed with nothing left behind, and Zed's only cache belongs to its current
// install. Both reclaim 0, JetBrains comes first on the tie, and VS Code stays in the list with no
// items.
TEST_F(Inventory, EqualReclaimableKeepsJetBrainsFirstAndEmptyProductsStay) {
  // Nothing recommended anywhere: both products have reclaimable 0.
  file(sys / "usr/share/code/resources/app/product.json", R"({"commit": "c0ffee"})");
  file(sys / "opt/e/product-info.json", info("Zed2024.1", "Zed", "2024.1"));
  fs::create_directories(home.path() / ".cache/JetBrains/Zed2024.1");
  auto products = inventory(nullptr, roots, sys);
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].family, "jetbrains");
  EXPECT_EQ(products[1].name, "VS Code");
  EXPECT_TRUE(products[1].items.empty());
  EXPECT_EQ(products[1].reclaimable, 0u);
}

// Old2021.1 is a link to a 100000-byte folder. Its item has kind "symlink" and only the link's own
// size.
TEST_F(Inventory, ScannedFolderTakesTheIndexTotalAndALinkKeepsItsOwnSize) {
  const fs::path cache = home.path() / ".cache/JetBrains";
  file(cache / "Old2020.1/f", "x");
  file(home.path() / "elsewhere/big", std::string(100000, 'x'));
  fs::create_symlink(home.path() / "elsewhere", cache / "Old2021.1");

  // The index gives Old2020.1, found by its node id, a size no walk would produce. Seeing
  // 123456789 proves that the index total was used instead of a walk.
  ScanIndex index;
  index.root = cache;
  DirStats stats;
  stats.allocated = 123456789;  // not what a walk would find
  index.set_folders({{platform::node_id(cache / "Old2020.1"), stats}});

  auto products = inventory(&index, roots, sys);
  ASSERT_EQ(products.size(), 1u);
  ASSERT_EQ(products[0].items.size(), 2u);
  // The version order puts 2021.1 before 2020.1. Both are uninstalled and recommended, so
  // reclaimable is the sum of the two sizes.
  EXPECT_EQ(products[0].items[0].version, "2021.1");
  EXPECT_EQ(products[0].items[0].entry.kind, "symlink");
  EXPECT_LT(*products[0].items[0].entry.allocated, 100000u) << "the link's target is not walked";
  EXPECT_EQ(*products[0].items[1].entry.allocated, 123456789u);
  EXPECT_EQ(products[0].reclaimable, 123456789u + *products[0].items[0].entry.allocated);
}

TEST(IdeInventoryCommand, AnswersProductsWithEntryKeysFirst) {
  TempHome home;
  home.write(".cache/JetBrains/Gone2023.1/f", "x");
  // The command runs against the temporary home's single leftover JetBrains cache.
  auto out = zembrol::testing::invoke({R"({"cmd": "ide_inventory"})"});
  Json reply = out.reply("ide_inventory");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const Json& list = reply["ok"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  // Product keys keep this fixed order, not byte order. An item lists the entry's keys first, then
  // itemKind, version, status, recommended and note.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "family", "installedVersion", "items", "reclaimable"}));
  keys.clear();
  const Json& item = list[0]["items"][0];
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "kind", "allocated", "logical", "files", "dirs", "denied",
                                            "cloudOnly", "hidden", "extension", "modifiedUnix", "createdUnix", "risk",
                                            "fingerprint", "symlinkTarget", "itemKind", "version", "status",
                                            "recommended", "note"}));
  EXPECT_EQ(item["status"], "uninstalled");
  EXPECT_TRUE(item["allocated"].is_number());
  // With no install found, installedVersion is null rather than an empty string.
  EXPECT_EQ(list[0]["installedVersion"], nullptr);
}
