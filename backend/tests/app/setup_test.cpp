// Start-up steps shared by the front ends: the former product's data, the .env settings, the pool size.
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

const char* const former_files[] = {"history.jsonl", "index.bin", "disk-history.jsonl", "settings.json", "ai-cache.json",
                                    ".env"};

fs::path former_folder(const TempHome& home) { return home.path() / ".local/share/com.tessolo.desktop"; }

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

TEST(EnvFile, ParsesTheCommonDotenvForms) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;  // nullptr: the line gives nothing
  };
  const Case cases[] = {
      {"KEY=plain", "KEY", "plain"},
      {"  KEY = spaced  ", "KEY", "spaced"},
      {"export KEY=exported", "KEY", "exported"},
      {"KEY=value # comment", "KEY", "value"},
      {"KEY=a#b", "KEY", "a#b"},
      {"KEY='single # kept'", "KEY", "single # kept"},
      {"KEY=\"double \\\"q\\\" \\n\" # c", "KEY", "double \"q\" \n"},
      {"KEY=", "KEY", ""},
      {"KEY=crlf\r", "KEY", "crlf"},
      {"# KEY=commented", "KEY", nullptr},
      {"KEY", "KEY", nullptr},
      {"KEY=\"unterminated", "KEY", nullptr},
      {"KEY='a' trailing", "KEY", nullptr},
      {"1KEY=digit first", "1KEY", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_env(c.line);
    if (!c.value) {
      EXPECT_EQ(got.count(c.name), 0u) << c.line;
    } else {
      ASSERT_EQ(got.count(c.name), 1u) << c.line;
      EXPECT_EQ(got[c.name], c.value) << c.line;
    }
  }
  // A bad line does not stop the lines after it.
  auto many = parse_env("A=1\nnot a line\nB=2\n");
  EXPECT_EQ(many.size(), 2u);
  EXPECT_EQ(many["B"], "2");
}

class EnvSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("ANTHROPIC_API_KEY")) saved_ = v;
    ::unsetenv("ANTHROPIC_API_KEY");
  }
  void TearDown() override {
    if (saved_) ::setenv("ANTHROPIC_API_KEY", saved_->c_str(), 1);
    else ::unsetenv("ANTHROPIC_API_KEY");
    load_env(home_.data_folder(), home_.path() / "nowhere");
  }
  TempHome home_;
  std::optional<std::string> saved_;
};

TEST_F(EnvSettings, WorkingFolderWinsOverDataFolderAndNothingIsExported) {
  home_.write("project/.env", "ANTHROPIC_API_KEY=from-project\nOTHER=x\n");
  fs::create_directories(home_.path() / "project/sub/deeper");
  home_.write(home_.data_folder() / ".env", "ANTHROPIC_API_KEY=from-data\n");

  // The nearest parent that has one serves a working folder without its own.
  load_env(home_.data_folder(), home_.path() / "project/sub/deeper");
  EXPECT_EQ(env_setting("ANTHROPIC_API_KEY"), "from-project");
  EXPECT_EQ(std::getenv("ANTHROPIC_API_KEY"), nullptr);  // never in the environment of children
  EXPECT_EQ(env_setting("OTHER"), std::nullopt);          // not a variable the program reads

  load_env(home_.data_folder(), home_.path() / "elsewhere");
  EXPECT_EQ(env_setting("ANTHROPIC_API_KEY"), "from-data");
}

TEST_F(EnvSettings, TheEnvironmentWinsOverBothFiles) {
  home_.write(home_.data_folder() / ".env", "ANTHROPIC_API_KEY=from-data\n");
  load_env(home_.data_folder(), home_.path());
  ::setenv("ANTHROPIC_API_KEY", "from-env", 1);
  EXPECT_EQ(env_setting("ANTHROPIC_API_KEY"), "from-env");
}

TEST_F(EnvSettings, MissingOrUnreadableFilesAreSkipped) {
  home_.write(home_.data_folder() / ".env", "ANTHROPIC_API_KEY=from-data\n");
  fs::create_directories(home_.path() / "w/.env");  // a folder named .env is no file
  load_env(home_.data_folder(), home_.path() / "w");
  EXPECT_EQ(env_setting("ANTHROPIC_API_KEY"), "from-data");
  load_env(home_.path() / "no-data", home_.path() / "no-work");
  EXPECT_EQ(env_setting("ANTHROPIC_API_KEY"), std::nullopt);
}

TEST(WorkerPool, OneThreadFewerThanTheCoresBetweenOneAndEight) {
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {
      {std::nullopt, 1}, {0u, 1}, {1u, 1}, {2u, 1}, {3u, 2}, {9u, 8}, {16u, 8}, {128u, 8}};
  for (const auto& [cores, threads] : cases)
    EXPECT_EQ(pool_threads_for(cores), threads) << (cores ? std::to_string(*cores) : "unknown");
}

}  // namespace
}  // namespace zembrol
