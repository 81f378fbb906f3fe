// The metadata record sent about one item: kinds, sizes from the item or the scan index, children,
// dates, and the masking of personal and cloud names.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai/ai_payload.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol::ai {
namespace {

namespace fs = std::filesystem;

// short_path swaps the home prefix for ~ only at a whole component, so a sibling whose name merely
// starts with the home name stays as is. Under home it drops doubled slashes, trailing slashes and
// "." parts but keeps "..". Outside home, or with an empty home, the path comes back untouched,
// doubled slashes included. A byte that is not valid UTF-8 becomes the replacement character.
TEST(AiShortPath, HomeBecomesTilde) {
  struct Case {
    const char* path;
    const char* home;
    const char* shortened;
  } cases[] = {
      {"/home/ana", "/home/ana", "~"},
      {"/home/ana/", "/home/ana", "~"},
      {"/home/ana//Documents/./a.txt", "/home/ana", "~/Documents/a.txt"},
      {"/home/ana/x/../y", "/home/ana", "~/x/../y"},
      {"/home/anastasia/a", "/home/ana", "/home/anastasia/a"},
      {"/mnt/data//x", "/home/ana", "/mnt/data//x"},
      {"/home/ana/back\\slash", "/home/ana", "~/back\\slash"},
      {"/home/ana/caf\xE9", "/home/ana", "~/caf\xEF\xBF\xBD"},
      {"/home/ana/a", "", "/home/ana/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_path(c.path, c.home), c.shortened) << c.path;
}

// masked_path keeps the first two parts (~ or / plus one folder) and swaps the last name for the
// localised word for file or folder plus the given extension. An ellipsis stands for any parts
// between. A path of two parts or fewer stays whole. The extension comes from the argument, and an
// empty one adds no dot.
TEST(AiMasking, OnlyTheFirstTwoPartsAndAWordStay) {
  struct Case {
    const char* shortened;
    const char* extension;
    bool folder;
    const char* fr;
    const char* en;
  } cases[] = {
      {"~/Documents/Banque/Relevés/mars.pdf", "pdf", false, "~/Documents/…/fichier.pdf", "~/Documents/…/file.pdf"},
      {"~/Documents/notes.txt", "txt", false, "~/Documents/fichier.txt", "~/Documents/file.txt"},
      {"~/Documents/Banque", "", true, "~/Documents/dossier", "~/Documents/folder"},
      {"~/Documents/README", "", false, "~/Documents/fichier", "~/Documents/file"},
      {"~/Documents", "", true, "~/Documents", "~/Documents"},
      {"~", "", true, "~", "~"},
      {"/mnt/data/Famille/photo.jpg", "jpg", false, "/mnt/…/fichier.jpg", "/mnt/…/file.jpg"},
      {"/media/usb/x", "", true, "/media/…/dossier", "/media/…/folder"},
      {"/media/x", "", true, "/media/dossier", "/media/folder"},
  };
  for (const auto& c : cases) {
    i18n::set("fr");
    EXPECT_EQ(masked_path(c.shortened, c.extension, c.folder), c.fr) << c.shortened;
    i18n::set("en");
    EXPECT_EQ(masked_path(c.shortened, c.extension, c.folder), c.en) << c.shortened;
  }
  // French is restored for the tests that follow.
  i18n::set("fr");
}

class Payload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts in French with Linux roots over the temporary home, so the kinds, risk
    // texts and masks checked below are the French Linux ones.
    i18n::set("fr");
    roots_ = Roots::for_os(home_.path(), platform::Os::Linux);
    // A trailing slash makes a folder and "name -> target" makes a symbolic link. The sizes
    // checked below show that each file is written with one byte.
    testing::build_tree(home_.path(), {
                                          "Documents/Banque/Relevés/mars.pdf",
                                          "Documents/notes.txt",
                                          "Dropbox/photo.jpg",
                                          ".cache/app/Archive.TAR.GZ",
                                          ".cache/app/sub/",
                                          ".profile",
                                          ".cache/link -> app",
                                      });
  }
  void TearDown() override { i18n::set("fr"); }

  // A failed build is reported as a test failure yet returns an empty payload, so the calling test
  // goes on with its remaining checks.
  AiPayload build(const std::string& rel, bool hide = true, const ScanIndex* index = nullptr) {
    auto r = build_payload((home_.path() / rel).string(), index, roots_, hide);
    EXPECT_TRUE(r.ok()) << rel << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : AiPayload{};
  }

  testing::TempHome home_;
  Roots roots_;
};

TEST_F(Payload, KindsSizesAndExtensions) {
  // The extension is only the text after the last dot, lower-cased. A name whose only dot is its
  // first character, like .profile, has none.
  AiPayload file = build(".cache/app/Archive.TAR.GZ");
  EXPECT_EQ(file.system, "Linux");
  EXPECT_EQ(file.kind, "fichier");
  EXPECT_EQ(file.extension, "gz");
  EXPECT_EQ(file.logicalBytes, 1u);
  EXPECT_EQ(file.files, std::nullopt);
  EXPECT_EQ(file.riskLevel, "cache");
  EXPECT_EQ(file.path, "~/.cache/app/Archive.TAR.GZ") << "a cache is never masked";
  EXPECT_TRUE(file.children.empty());
  EXPECT_EQ(build(".profile").extension, "");

  AiPayload link = build(".cache/link");
  EXPECT_EQ(link.kind, "lien symbolique");
  EXPECT_EQ(link.extension, "");
  EXPECT_EQ(link.logicalBytes, 3u) << "the link's own length, \"app\"";
  EXPECT_EQ(link.files, std::nullopt);
  EXPECT_TRUE(link.children.empty());

  // Children are listed by bare name, folders without a trailing slash.
  AiPayload folder = build(".cache/app");
  EXPECT_EQ(folder.kind, "dossier");
  EXPECT_EQ(folder.allocatedBytes, std::nullopt) << "no scan index: folder sizes are never measured here";
  EXPECT_EQ(folder.children, (std::vector<std::string>{"Archive.TAR.GZ", "sub"}));
  EXPECT_FALSE(folder.cloudOnly);
}

TEST_F(Payload, FolderTotalsComeFromTheScanIndexOnly) {
  ScanIndex index;
  index.root = home_.path() / ".cache";
  // Only the first three DirStats values are checked. They come out as allocatedBytes,
  // logicalBytes and files.
  DirStats app{4096, 1000, 7, 1, 0, 0};
  DirStats outside{1, 1, 1, 0, 0, 0};
  // Folders are keyed by node id, not by path. Documents has an entry, but it lies outside the
  // index root, so that entry is ignored.
  index.set_folders({{platform::node_id(home_.path() / ".cache/app"), app},
                     {platform::node_id(home_.path() / "Documents"), outside}});
  AiPayload in = build(".cache/app", true, &index);
  EXPECT_EQ(in.allocatedBytes, 4096u);
  EXPECT_EQ(in.logicalBytes, 1000u);
  EXPECT_EQ(in.files, 7u);
  EXPECT_EQ(build("Documents", true, &index).allocatedBytes, std::nullopt) << "outside the scanned root";
  EXPECT_EQ(build(".cache/app/sub", true, &index).files, std::nullopt) << "not in the index";
}

// With hide set, names below the two kept parts are masked and children are withheld. Only the
// home itself and its top folder keep their children. Clearing hide shows the names but still
// withholds the children of a personal folder.
TEST_F(Payload, PersonalAndCloudNamesAreMaskedWhenHidden) {
  struct Case {
    const char* rel;
    bool hide;
    const char* path;
    bool children;
  } cases[] = {
      {"Documents/Banque/Relevés/mars.pdf", true, "~/Documents/…/fichier.pdf", false},
      {"Documents/Banque/Relevés/mars.pdf", false, "~/Documents/Banque/Relevés/mars.pdf", false},
      {"Documents/notes.txt", true, "~/Documents/fichier.txt", false},
      {"Documents/Banque", true, "~/Documents/dossier", false},
      {"Documents/Banque", false, "~/Documents/Banque", false},  // names shown, children still kept back
      {"Dropbox/photo.jpg", true, "~/Dropbox/fichier.jpg", false},
      {"Documents", true, "~/Documents", true},  // structural: protected, not personal
      {"", true, "~", true},
  };
  for (const auto& c : cases) {
    AiPayload p = build(c.rel, c.hide);
    EXPECT_EQ(p.path, c.path) << c.rel;
    EXPECT_EQ(!p.children.empty(), c.children) << c.rel;
  }
  // Only the masked word and the risk reason follow the interface language here.
  i18n::set("en");
  AiPayload en = build("Documents/notes.txt");
  EXPECT_EQ(en.path, "~/Documents/file.txt");
  EXPECT_EQ(en.kind, "fichier") << "kind stays French";
  EXPECT_EQ(en.riskReason, "Personal data: check it yourself");
}

// Forty entries are made: files n100 to n119 and folders N100 to N119. Children are capped at 25
// and sorted by bytes, so every uppercase N (0x4E) precedes every lowercase n (0x6E), leaving room
// only for n100 to n104.
TEST_F(Payload, TwentyFiveChildrenInByteOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(".cache/many/n" + std::to_string(100 + i));
  for (int i = 0; i < 20; ++i) names.push_back(".cache/many/N" + std::to_string(100 + i) + "/");
  testing::build_tree(home_.path(), names);
  AiPayload p = build(".cache/many");
  ASSERT_EQ(p.children.size(), 25u);
  EXPECT_EQ(p.children.front(), "N100");
  EXPECT_EQ(p.children[19], "N119");
  EXPECT_EQ(p.children[20], "n100");
  EXPECT_EQ(p.children.back(), "n104");
}

TEST_F(Payload, DatesBefore1970AreNullAndAGoneItemIsAnError) {
  const fs::path old = home_.path() / ".cache/app/sub";
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  // Both the access and modification times are set 100 seconds before the epoch. The parent's own
  // time is untouched, so it still has a date.
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  EXPECT_EQ(build(".cache/app/sub").modified, std::nullopt);
  EXPECT_TRUE(build(".cache/app").modified.has_value());

  // build_payload is called directly because build would record this expected failure as a test
  // failure.
  auto gone = build_payload((home_.path() / "nothing").string(), nullptr, roots_, true);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Cet élément n'existe plus.");
  i18n::set("en");
  EXPECT_EQ(build_payload((home_.path() / "nothing").string(), nullptr, roots_, true).error(),
            "This item no longer exists.");
}

// Iterating the object checks member order, the same order the element message prints. For a
// single file, files is null.
TEST_F(Payload, JsonHasEveryMemberInOrder) {
  AiPayload p = build("Documents/notes.txt");
  Json j = to_json(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"system", "path", "kind", "extension", "allocatedBytes", "logicalBytes",
                                            "files", "created", "modified", "cloudOnly", "riskLevel", "riskReason",
                                            "children"}));
  EXPECT_TRUE(j["files"].is_null());
}

}  // namespace
}  // namespace zembrol::ai
