// The connection test of the settings screen against the loopback stand-in: which address and key
// it uses, what it sends in each dialect and how the model list is read.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ai/ai_connection.hpp"
#include "ai/ai_presets.hpp"
#include "core/i18n.hpp"
#include "support/ai_stand_in.hpp"
#include "support/testing.hpp"

namespace zembrol::ai {
namespace {

using testing::AiStandIn;
using testing::ok_step;

TEST(AiModelNames, ListsOfBothShapes) {
  struct Case {
    const char* answer;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})", {"a", "b"}},
      {R"({"models":[{"name":"models/gemini"},{"name":"models/models/x"},{"name":"models/"}]})", {"", "gemini", "x"}},
      {R"({"data":[{"id":7,"name":"named"},{"other":1},"text",{"id":"Z"}]})", {"Z", "named"}},
      {R"({"data":{"id":"x"},"models":[{"id":"m"}]})", {"m"}},
      {R"({"object":"list"})", {}},
      {R"([{"id":"x"}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(model_names(Json::parse(c.answer)), c.names) << c.answer;

  Json many = {{"data", Json::array()}};
  for (int i = 300; i >= 0; --i) many["data"].push_back({{"id", "m" + std::to_string(1000 + i)}});
  auto names = model_names(many);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names.front(), "m1000");
  EXPECT_EQ(names.back(), "m1299");
}

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stand_in = new AiStandIn();
    // The openai preset's own address, for this test program, is the stand-in.
    ASSERT_TRUE(override_base("openai", stand_in->http() + "/openai").ok());
  }
  static void TearDownTestSuite() {
    delete stand_in;
    stand_in = nullptr;
  }
  void SetUp() override {
    i18n::set("en");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_.path() / "no-bus").string()).c_str(), 1);
    ::unsetenv("ANTHROPIC_API_KEY");
  }
  void TearDown() override {
    ::unsetenv("ANTHROPIC_API_KEY");
    i18n::set("fr");
  }
  Result<std::vector<std::string>> test(const char* provider, const std::string& base,
                                        std::optional<std::string> key = std::nullopt) {
    return test_connection(store_, provider, base, key);
  }

  testing::TempHome home_;
  SettingsStore store_{home_.data_folder()};
  static AiStandIn* stand_in;
};
AiStandIn* ConnectionTest::stand_in = nullptr;

TEST_F(ConnectionTest, RefusalsBeforeAnythingIsSent) {
  stand_in->script(Json::array());
  struct Case {
    const char* provider;
    std::string base;
    const char* error;
  } cases[] = {
      {"Anthropic", "", "Unknown provider."},
      {"custom", "   ", "Enter the service address."},
      {"custom", "http://192.168.1.9/v1", "Invalid service address: it must start with https:// (or http://localhost for a local model)."},
      {"anthropic", "", "No API key: add it before testing."},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.provider, c.base, std::string("  ")).error(), c.error) << c.provider;
  EXPECT_TRUE(stand_in->requests().empty());
}

TEST_F(ConnectionTest, OpenAiDialectUsesTheTypedAddressWhereAllowed) {
  const Json list = {{"data", {{{"id", "b"}}, {{"id", "a"}}}}};
  stand_in->script(Json::array({ok_step(list), ok_step(list), ok_step(list)}));
  auto local = test("lmstudio", stand_in->http() + "/v1//");
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_EQ(*local, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(test("custom", stand_in->http() + "/v1", std::string("  sk-typed  ")).ok());
  ASSERT_TRUE(test("openai", "https://elsewhere.example/v1", std::string("sk-openai")).ok());
  auto req = stand_in->requests();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0]["method"], "GET");
  EXPECT_EQ(req[0]["path"], "/v1/models");
  EXPECT_FALSE(req[0]["headers"].contains("authorization")) << "no key: no header";
  EXPECT_EQ(req[1]["headers"]["authorization"], "Bearer sk-typed");
  EXPECT_EQ(req[2]["path"], "/openai/models") << "a typed address is ignored for a fixed one";
  EXPECT_EQ(req[2]["headers"]["authorization"], "Bearer sk-openai");
}

TEST_F(ConnectionTest, AnthropicDialectSendsItsTwoHeadersOnly) {
  ASSERT_TRUE(override_base("anthropic", stand_in->http() + "/v1").ok());
  ::setenv("ANTHROPIC_API_KEY", " sk-ant-env ", 1);
  stand_in->script(Json::array({ok_step({{"data", {{{"id", "claude-x"}}}}})}));
  auto r = test("anthropic", "", std::string(" "));
  ASSERT_TRUE(r.ok()) << r.error();
  auto req = stand_in->requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0]["headers"]["x-api-key"], "sk-ant-env");
  EXPECT_EQ(req[0]["headers"]["anthropic-version"], "2023-06-01");
  EXPECT_FALSE(req[0]["headers"].contains("anthropic-beta"));
  EXPECT_FALSE(req[0]["headers"].contains("authorization"));
}

TEST_F(ConnectionTest, FailuresOfTheRequest) {
  struct Case {
    Json step;
    const char* error;
  } cases[] = {
      {{{"status", 201}, {"json", {{"data", Json::array()}}}}, "Provider error (201): "},
      {{{"status", 401}, {"body", ""}}, "API key rejected: check the key in Settings › AI assistant."},
      {{{"status", 200}, {"body", "models: a, b"}}, "Unreadable answer from the provider."},
  };
  for (const auto& c : cases) {
    stand_in->script(Json::array({c.step}));
    EXPECT_EQ(test("lmstudio", stand_in->http()).error(), c.error);
  }
  stand_in->script(Json::array({ok_step({{"object", "list"}})}));
  auto empty = test("lmstudio", stand_in->http());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty()) << "a list the test cannot read is no failure";

  EXPECT_EQ(test("custom", stand_in->https() + "/v1").error(),
            "Cannot reach Other OpenAI-compatible service: check your Internet connection.");
}

}  // namespace
}  // namespace zembrol::ai
