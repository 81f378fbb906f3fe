// The .env files: their lines, which file wins, and that nothing reaches the environment.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "ai/ai_env.hpp"
#include "support/testing.hpp"

namespace zembrol::ai {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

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

}  // namespace
}  // namespace zembrol::ai
