// The credential store against a real Secret Service: the test starts its own session bus and
// an unlocked gnome-keyring in a private HOME, and runs the store cases inside that session in a
// child copy of this test program.
#include <cstdlib>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "core/i18n.hpp"
#include "platform/secrets.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

constexpr const char* session_flag = "ZEMBROL_TEST_KEYRING_SESSION";

const std::string keychain_en =
    "System keychain unavailable: the key could not be saved. On Linux, install a keyring (GNOME Keyring or KWallet).";
const std::string keychain_fr =
    "Trousseau du système indisponible : la clé n'a pas pu être enregistrée. Sous Linux, installez un trousseau "
    "(GNOME Keyring ou KWallet).";

// Another client of the store: it knows only the attributes, not our schema's name.
const SecretSchema* foreign_schema() {
  static const SecretSchema s = {"org.example.SomeOtherClient",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

std::optional<std::string> foreign_lookup(const std::string& user) {
  gchar* v = secret_password_lookup_sync(foreign_schema(), nullptr, nullptr, "service", "com.zembrol.desktop", "user",
                                         user.c_str(), nullptr);
  if (!v) return std::nullopt;
  std::string out(v);
  secret_password_free(v);
  return out;
}

void foreign_store(const std::string& user, const std::string& secret) {
  ASSERT_TRUE(secret_password_store_sync(foreign_schema(), SECRET_COLLECTION_DEFAULT, "test", secret.c_str(), nullptr,
                                         nullptr, "service", "com.zembrol.desktop", "user", user.c_str(), nullptr));
}

class PlatformKeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(session_flag)) GTEST_SKIP() << "runs inside the private keyring session of PlatformSecretStore.RealKeyringInAPrivateSession";
  }
};

TEST_F(PlatformKeyringSession, StoreReadReplaceDelete) {
  EXPECT_EQ(secrets::get("anthropic"), std::nullopt);

  ASSERT_TRUE(secrets::set("anthropic", "  sk-ant-first-key\t\n").ok());
  EXPECT_EQ(secrets::get("anthropic"), "sk-ant-first-key");
  EXPECT_EQ(foreign_lookup("ai-anthropic"), "sk-ant-first-key") << "stored trimmed, under service and user ai-{id}";

  ASSERT_TRUE(secrets::set("anthropic", "sk-ant-second").ok());
  EXPECT_EQ(secrets::get("anthropic"), "sk-ant-second");
  EXPECT_EQ(foreign_lookup("ai-anthropic"), "sk-ant-second");

  // Providers are kept apart.
  ASSERT_TRUE(secrets::set("openai", "sk-other").ok());
  EXPECT_EQ(secrets::get("anthropic"), "sk-ant-second");
  EXPECT_EQ(secrets::get("openai"), "sk-other");

  // Blank deletes; deleting what is not there is done too.
  ASSERT_TRUE(secrets::set("anthropic", " \u00A0\u3000 ").ok());
  EXPECT_EQ(secrets::get("anthropic"), std::nullopt);
  EXPECT_EQ(foreign_lookup("ai-anthropic"), std::nullopt);
  EXPECT_TRUE(secrets::set("anthropic", "").ok());
  EXPECT_EQ(secrets::get("openai"), "sk-other");
}

TEST_F(PlatformKeyringSession, SecretsStoredByOthersAreTrimmedAndBlankReadsAsNone) {
  foreign_store("ai-mistral", "\u2003key-with-em-space\u2003");
  EXPECT_EQ(secrets::get("mistral"), "key-with-em-space");
  foreign_store("ai-mistral", "   ");
  EXPECT_EQ(secrets::get("mistral"), std::nullopt);
}

TEST(PlatformSecretStore, RealKeyringInAPrivateSession) {
  if (std::getenv(session_flag)) GTEST_SKIP() << "already inside the session";
  testing::TempHome home;
  auto r = testing::run_in_keyring_session("PlatformKeyringSession.*", session_flag);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 2 tests."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
  // The keyring lives in the private home only.
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/keyrings"));
}

TEST(PlatformSecretStore, NoSecretServiceGivesTheKeychainTextAndNoKey) {
  testing::TempHome home;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = bus ? bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "nobody-listens").string()).c_str(), 1);
  i18n::set("en");
  auto en = secrets::set("anthropic", "sk-key");
  auto en_delete = secrets::set("anthropic", "  ");
  i18n::set("fr");
  auto fr = secrets::set("anthropic", "sk-key");
  auto key = secrets::get("anthropic");
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(en.ok());
  EXPECT_EQ(en.error(), keychain_en);
  ASSERT_FALSE(en_delete.ok());
  EXPECT_EQ(en_delete.error(), keychain_en);
  ASSERT_FALSE(fr.ok());
  EXPECT_EQ(fr.error(), keychain_fr);
  EXPECT_EQ(key, std::nullopt);
  // Never a file fallback: nothing was written under the home.
  for (const auto& e : fs::recursive_directory_iterator(home.path()))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
}

TEST(PlatformSecretStore, EntryNamesServiceAndUser) {
  auto e = secrets::entry("anthropic");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->service, "com.zembrol.desktop");
  EXPECT_EQ(e->user, "ai-anthropic");
}

TEST(PlatformSecretHint, BulletsAndTheLastFourCharacters) {
  struct Case {
    const char* key;
    const char* hint;
  } cases[] = {
      {"", "••••"},
      {"12345678", "••••"},
      {"123456789", "••••6789"},
      {"sk-ant-api03-abcdWXYZ", "••••WXYZ"},
      {"abcdefgh\u00e9", "••••fgh\u00e9"},   // 9 characters, the last one is 2 bytes
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "••••"},  // 8 characters, 16 bytes
      {"  key with  ", "••••th  "},           // not trimmed here
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::hint(c.key), c.hint) << c.key;
}

}  // namespace
}  // namespace zembrol
