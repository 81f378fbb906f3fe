// The platform description (module and command) and the user folders.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

// Collects keys in iteration order, so tests pin the order fields are emitted in, not only their
// presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The expected field order of the platform record, shared by the to_json check and both command
// replies.
const std::vector<std::string> info_keys = {"os", "home", "separator", "fileManager", "apps", "snapshots", "managed"};

TEST(PlatformInfo, LinuxFactsAndTheLanguageOfTheFileManager) {
  testing::TempHome home;
  i18n::set("fr");
  // info is read once per language; French is selected again afterwards so later tests keep it.
  auto fr = platform::info();
  i18n::set("en");
  auto en = platform::info();
  i18n::set("fr");
  EXPECT_EQ(fr.os, platform::Os::Linux);
  EXPECT_EQ(fr.home, home.path().string());
  EXPECT_EQ(fr.separator, "/");
  EXPECT_EQ(fr.file_manager, "le gestionnaire de fichiers");
  EXPECT_EQ(en.file_manager, "the file manager");
  EXPECT_TRUE(fr.apps);
  EXPECT_FALSE(fr.snapshots);
  EXPECT_FALSE(fr.managed);
  auto j = platform::to_json(en);
  EXPECT_EQ(keys_of(j), info_keys);
  // home goes through Json dump so any characters in the temporary path are escaped the same way
  // as in the real output.
  EXPECT_EQ(j.dump(), "{\"os\":\"linux\",\"home\":" + Json(home.path().string()).dump() +
                          ",\"separator\":\"/\",\"fileManager\":\"the file manager\",\"apps\":true,"
                          "\"snapshots\":false,\"managed\":false}");
}

TEST(PlatformInfo, HomeFallsBackToTheAccountAndNonUtf8IsReplaced) {
  testing::TempHome home;
  fs::path odd = home.path() / "caf\xe9";
  fs::create_directories(odd);
  ::setenv("HOME", odd.c_str(), 1);
  EXPECT_EQ(platform::home(), odd);
  // home() returns the path untouched, while info().home is text: the folder's raw 0xE9 byte
  // becomes U+FFFD.
  EXPECT_EQ(platform::info().home, home.path().string() + "/caf\uFFFD");
  ::setenv("HOME", "", 1);
  // With HOME empty, home() still finds a folder through the account database.
  EXPECT_FALSE(platform::home().empty()) << "the account database still names a home";
  ::setenv("HOME", home.path().c_str(), 1);
}

TEST(PlatformInfo, ManagedOnlyWithAFileBesideTheExecutable) {
  testing::TempHome home;
  fs::path exe = home.write("app/zembrol", "");
  // Only a regular file named managed-install beside the executable counts; a folder of that name
  // does not, and an empty path gives false.
  EXPECT_FALSE(platform::managed_install(exe));
  fs::create_directories(home.path() / "app/managed-install");
  EXPECT_FALSE(platform::managed_install(exe)) << "a folder of that name does not count";
  fs::remove(home.path() / "app/managed-install");
  home.write("app/managed-install", "");
  EXPECT_TRUE(platform::managed_install(exe)) << "even an empty file counts";
  EXPECT_FALSE(platform::managed_install(""));
}

TEST(PlatformLayout, PerOsFoldersAndTheSessionsXdgFoldersForTheRealHome) {
  testing::TempHome home;
  fs::path other = home.path() / "someone";
  using platform::Os;
  // For a home other than the session's, each OS gets fixed cache and config folders built from
  // that home.
  EXPECT_EQ(platform::layout(other, Os::Linux), platform::Layout(other / ".cache", other / ".config"));
  EXPECT_EQ(platform::layout(other, Os::macOS),
            platform::Layout(other / "Library/Caches", other / "Library/Application Support"));
  EXPECT_EQ(platform::layout(other, Os::Windows), platform::Layout(other / "AppData/Local", other / "AppData/Roaming"));

  ::setenv("XDG_CACHE_HOME", (home.path() / "elsewhere/cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  auto mine = platform::layout(home.path(), Os::Linux);
  EXPECT_EQ(mine.first, home.path() / "elsewhere/cache");
  EXPECT_EQ(mine.second, home.path() / ".config");
  EXPECT_EQ(platform::layout(other, Os::Linux).first, other / ".cache");
}

// Runs a copy of zembrol-invoke placed in `folder` with one line on its standard input.
Json invoke_copy(const fs::path& folder, const std::string& line) {
  fs::create_directories(folder);
  fs::path exe = folder / "zembrol-invoke";
  // ZEMBROL_INVOKE is the built executable; copying it lets managed_install judge the copy's own
  // folder.
  fs::copy_file(ZEMBROL_INVOKE, exe, fs::copy_options::overwrite_existing);
  platform::RunSpec spec;
  spec.program = "sh";
  // The line and program path travel in environment variables rather than in the shell text, so
  // quotes in the JSON cannot break the command.
  spec.args = {"-c", "printf '%s\\n' \"$ZEMBROL_TEST_LINE\" | \"$ZEMBROL_TEST_EXE\""};
  spec.env = {{"ZEMBROL_TEST_LINE", line}, {"ZEMBROL_TEST_EXE", exe.string()}};
  auto r = platform::run(spec);
  EXPECT_TRUE(r.ok());
  if (!r) return nullptr;
  EXPECT_EQ(r->exit_code, 0) << r->err;
  // Events may come first; the reply is the line naming the command.
  std::size_t at = 0;
  // Scans output line by line, skipping lines that do not parse or lack a cmd field; the first
  // with cmd is the reply.
  while (at < r->out.size()) {
    std::size_t nl = r->out.find('\n', at);
    auto parsed = parse_json(r->out.substr(at, nl == std::string::npos ? std::string::npos : nl - at), false);
    if (parsed && parsed->contains("cmd")) return *parsed;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  ADD_FAILURE() << "no reply in: " << r->out;
  return nullptr;
}

TEST(PlatformInfoCommand, AnswersTheRecordInOrderThroughTheDispatcher) {
  testing::TempHome home;
  auto out = testing::invoke({R"({"cmd":"platform_info"})"});
  auto reply = out.reply("platform_info");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const Json& info = reply["ok"];
  EXPECT_EQ(keys_of(info), info_keys);
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["home"], home.path().string());
  EXPECT_EQ(info["separator"], "/");
  EXPECT_EQ(info["apps"], true);
  EXPECT_EQ(info["snapshots"], false);
  EXPECT_EQ(info["managed"], false);

  // The same executable, copied beside a managed-install file, says it is managed.
  auto plain = invoke_copy(home.path() / "plain", R"({"cmd":"platform_info"})");
  EXPECT_EQ(plain["ok"]["managed"], false) << plain.dump();
  home.write("managed/managed-install", "");
  auto managed = invoke_copy(home.path() / "managed", R"({"cmd":"platform_info"})");
  EXPECT_EQ(keys_of(managed["ok"]), info_keys);
  EXPECT_EQ(managed["ok"]["managed"], true) << managed.dump();
}

}  // namespace
}  // namespace zembrol
