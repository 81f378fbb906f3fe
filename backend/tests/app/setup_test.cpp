// Start-up steps shared by the front ends: the former product's data and the pool size.
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The six names the take-over copies. The tests loop over this list, so a name added to or removed
// from it changes every count below.
const char* const former_files[] = {"history.jsonl", "index.bin", "disk-history.jsonl", "settings.json", "ai-cache.json",
                                    ".env"};

// The former data folder inside the temporary home. Both take_over_former_data and the invoked
// program are expected to look for it through that home.
fs::path former_folder(const TempHome& home) { return home.path() / ".local/share/com.tessolo.desktop"; }

// The program is run with no input lines, so the start-up steps are the only work done. The
// message must report all six files, and watch.json, which is not in the list, must not be copied.
TEST(FormerData, AllSixFilesAreTakenOverWithTheMessage) {
  TempHome home;
  for (const char* name : former_files) home.write(former_folder(home) / name, std::string("former ") + name);
  home.write(former_folder(home) / "watch.json", "{}");  // not part of the list

  auto out = testing::invoke({});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_NE(out.stderr_text.find("Données de Tessolo reprises : 6 fichier(s).\n"), std::string::npos) << out.stderr_text;
  // The start-up disk sample goes after the disk samples taken over.
  for (const char* name : former_files)
    EXPECT_TRUE(testing::read_text(home.data_folder() / name).starts_with(std::string("former ") + name)) << name;
  EXPECT_EQ(testing::read_text(home.data_folder() / "history.jsonl"), "former history.jsonl");
  EXPECT_FALSE(fs::exists(home.data_folder() / "watch.json"));
}

TEST(FormerData, ExistingFilesAreNeverOverwrittenAndFoldersNeverCopied) {
  TempHome home;
  for (const char* name : former_files) home.write(former_folder(home) / name, "former");
  home.write(home.data_folder() / "history.jsonl", "");  // empty, still kept
  home.write(home.data_folder() / "settings.json", "{\"language\":\"en\"}");
  fs::remove(former_folder(home) / "index.bin");
  fs::create_directories(former_folder(home) / "index.bin");

  // Expect 3. Of the six, history.jsonl and settings.json already exist in the data folder and are
  // kept, and index.bin is now a folder, so it is skipped. That gives 6 - 2 - 1 = 3 copies.
  EXPECT_EQ(take_over_former_data(home.data_folder()), 3);
  EXPECT_EQ(testing::read_text(home.data_folder() / "history.jsonl"), "");
  EXPECT_EQ(testing::read_text(home.data_folder() / "settings.json"), "{\"language\":\"en\"}");
  EXPECT_FALSE(fs::exists(home.data_folder() / "index.bin"));
  EXPECT_EQ(take_over_former_data(home.data_folder()), 0);  // a second start copies nothing
}

TEST(FormerData, NoFormerFolderMeansNoCopyAndNoMessage) {
  TempHome home;
  auto out = testing::invoke({});
  EXPECT_EQ(out.stderr_text.find("Tessolo"), std::string::npos) << out.stderr_text;
  EXPECT_EQ(take_over_former_data(home.data_folder()), 0);
}

TEST(WorkerPool, OneThreadFewerThanTheCoresBetweenOneAndEight) {
  // Pairs of cores and expected threads: cores minus one, kept within 1 to 8. An unknown count
  // gives 1, 3 gives 2, 2 gives 1 rather than 1 - 1 = 0, and 9 gives 8.
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {
      {std::nullopt, 1}, {0u, 1}, {1u, 1}, {2u, 1}, {3u, 2}, {9u, 8}, {16u, 8}, {128u, 8}};
  for (const auto& [cores, threads] : cases)
    EXPECT_EQ(pool_threads_for(cores), threads) << (cores ? std::to_string(*cores) : "unknown");
}

}  // namespace
}  // namespace zembrol
