// API keys in a real Secret Service: the test starts its own session bus and an unlocked
// gnome-keyring in a private HOME and runs the cases inside that session in a child copy of this
// program, driving zembrol-invoke against the loopback stand-in provider.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/ai_stand_in.hpp"
#include "support/testing.hpp"

namespace zembrol::ai {
namespace {

namespace fs = std::filesystem;
using testing::AiStandIn;
using testing::ok_step;
using testing::openai_answer;

// Environment variable that marks the child run: when it is set only the session fixture runs, and
// when it is unset only the launcher below does.
constexpr const char* session_flag = "ZEMBROL_TEST_AI_KEYRING_SESSION";

// Builds one request line for invoke, the command and its arguments serialised compactly on a
// single line.
std::string line(const std::string& cmd, const Json& args = Json::object()) {
  return Json{{"cmd", cmd}, {"args", args}}.dump();
}

class AiKeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the child session there is no private keyring, so the case is skipped rather than
    // failed.
    if (!std::getenv(session_flag)) GTEST_SKIP() << "runs inside the private keyring session of AiKeyring.RealKeyring";
  }
};

TEST_F(AiKeyringSession, AKeyIsSavedHintedUsedOnlyWhereItWasSavedAndRemoved) {
  testing::TempHome home;
  AiStandIn stand_in;
  const std::string key = "sk-custom-key-12345678";
  // saved is the scripted server's own address. other reuses its port under the host name
  // localhost with another path, so it reaches the same server yet counts as a different address.
  const std::string saved = stand_in.http() + "/v1";
  const std::string other = "http://localhost:" + stand_in.http().substr(stand_in.http().rfind(':') + 1) + "/v2";
  home.write(".cache/x.log", "x");
  const Json models = {{"data", {{{"id", "m"}}}}};
  const std::string explanation =
      R"({"what":"w","origin":"o","consequence":"c","recommendation":"verifier","confidence":"faible","advice":"a"})";
  // The four answers are used in request order: model lists for the first two ai_test calls, the
  // chat answer for ai_explain, and a list for the last ai_test. ai_configure sends nothing, as
  // the four recorded requests confirm.
  stand_in.script(Json::array({ok_step(models), ok_step(models), ok_step(openai_answer(explanation)), ok_step(models)}));

  // The first key has spaces around it and the last is only spaces. The hints and the Bearer
  // header below show that keys are trimmed and that a blank key removes the stored one just as an
  // empty one does.
  auto out = testing::invoke({
      line("ai_configure", {{"provider", "custom"}, {"baseUrl", saved}, {"model", "m"}, {"key", "  " + key + " "}}),
      line("ai_test", {{"provider", "custom"}, {"baseUrl", saved}, {"key", nullptr}}),
      line("ai_test", {{"provider", "custom"}, {"baseUrl", other}}),
      line("set_ai_consent", {{"consent", true}}),
      line("ai_explain", {{"path", (home.path() / ".cache/x.log").string()}, {"refresh", false}}),
      line("ai_configure", {{"provider", "custom"}, {"baseUrl", saved}, {"model", "m"}, {"key", nullptr}}),
      line("ai_configure", {{"provider", "custom"}, {"baseUrl", saved}, {"model", "m"}, {"key", ""}}),
      line("ai_test", {{"provider", "custom"}, {"baseUrl", saved}, {"key", nullptr}}),
      line("ai_configure", {{"provider", "openai"}, {"baseUrl", ""}, {"model", "m"}, {"key", std::string(500, 'k')}}),
      line("ai_configure", {{"provider", "openai"}, {"baseUrl", ""}, {"model", "m"}, {"key", "   "}}),
  });
  // Replies keep their order, so index i is the i-th ai_configure line. A hint shows only the last
  // four characters after a fixed mask.
  auto configured = out.replies("ai_configure");
  ASSERT_EQ(configured.size(), 5u);
  EXPECT_EQ(configured[0]["ok"]["keyHint"], "••••5678") << configured[0].dump();
  EXPECT_EQ(configured[0]["ok"]["configured"], true);
  EXPECT_EQ(configured[1]["ok"]["keyHint"], "••••5678") << "a null key keeps the stored one";
  EXPECT_EQ(configured[2]["ok"]["keyHint"], nullptr) << "an empty key removes it";
  EXPECT_EQ(configured[3]["ok"]["keyHint"], "••••kkkk") << "500 bytes are accepted";
  EXPECT_EQ(configured[4]["ok"]["keyHint"], nullptr);
  EXPECT_TRUE(out.reply("ai_explain").contains("ok")) << out.reply("ai_explain").dump();

  // Index 3 is the ai_test sent after the key was emptied.
  auto req = stand_in.requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(req[0]["headers"]["authorization"], "Bearer " + key) << "the stored key, at its own address";
  EXPECT_EQ(req[1]["path"], "/v2/models");
  EXPECT_FALSE(req[1]["headers"].contains("authorization")) << "never sent to another address";
  EXPECT_EQ(req[2]["headers"]["authorization"], "Bearer " + key);
  EXPECT_FALSE(req[3]["headers"].contains("authorization")) << "removed";

  // The key stays in the keyring: in no reply, no message and no file of the application.
  for (const auto& l : out.lines) EXPECT_EQ(l.dump().find(key), std::string::npos) << l.dump();
  EXPECT_EQ(out.stderr_text.find(key), std::string::npos);
  // Every regular file under the data folder is read back to check that none holds the key.
  for (const auto& e : fs::recursive_directory_iterator(home.data_folder()))
    if (e.is_regular_file()) {
      EXPECT_EQ(testing::slurp(e.path()).find(key), std::string::npos) << e.path();
    }
}

TEST(AiKeyring, RealKeyring) {
  if (std::getenv(session_flag)) GTEST_SKIP() << "already inside the session";
  testing::TempHome home;
  // Starts the private bus and keyring, then reruns this program inside them with the flag set and
  // only the session fixture selected.
  auto r = testing::run_in_keyring_session("AiKeyringSession.*", session_flag);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Exactly one passed test and no SKIPPED line prove that the child really ran the session case
  // instead of skipping it.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zembrol::ai
