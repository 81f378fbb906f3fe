#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "core/i18n.hpp"
#include "support/testing.hpp"
#include "watch/watch.hpp"

namespace zembrol {

struct LanguageCase {
  const char* choice;
  std::optional<std::string> system;
  bool english;
};

TEST(Language, ResolutionTable) {
  const LanguageCase cases[] = {
      {"fr", "en-US", false},     {"en", "fr-FR", true},     {"", "fr-CA", false},
      {"", "FR-fr", false},       {"", "fr_FR.UTF-8", false}, {"", "en-US", true},
      {"", "de-DE", true},        {"", "f", true},           {"", std::nullopt, true},
      {"FR", "en-US", true},      {"fr-FR", "en-US", true},  {"auto", "fr-BE", false},
      {"de", "fr", false},        {"", "C", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(i18n::resolve_english(c.choice, c.system), c.english)
        << "choice '" << c.choice << "' system '" << c.system.value_or("<none>") << "'";
}

TEST(Language, SystemLanguageFollowsThePosixOrder) {
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
  EXPECT_FALSE(i18n::system_language());
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(i18n::system_language(), "fr_FR.UTF-8");
  ::setenv("LANGUAGE", "en_GB:fr", 1);
  EXPECT_EQ(i18n::system_language(), "en_GB");
  ::setenv("LANGUAGE", "", 1);
  ::setenv("LC_ALL", "", 1);
  EXPECT_EQ(i18n::system_language(), "fr_FR.UTF-8");
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
}

TEST(Language, TextFollowsTheFlag) {
  i18n::set("fr");
  EXPECT_STREQ(i18n::t("oui", "yes"), "oui");
  EXPECT_STREQ(i18n::code(), "fr");
  i18n::set("en");
  EXPECT_STREQ(i18n::t("oui", "yes"), "yes");
  EXPECT_STREQ(i18n::code(), "en");
  i18n::set("fr");
}

struct SizeCase {
  std::uint64_t bytes;
  const char* fr;
  const char* en;
};

const SizeCase size_cases[] = {
    {0, "0 octets", "0 bytes"},
    {1, "1 octets", "1 bytes"},
    {1023, "1023 octets", "1023 bytes"},
    {1024, "1 Kio", "1 KiB"},
    {1536, "1,5 Kio", "1.5 KiB"},
    {1280, "1,2 Kio", "1.2 KiB"},
    {1792, "1,8 Kio", "1.8 KiB"},
    {1048575, "1024 Kio", "1024 KiB"},
    {10ull << 30, "10 Gio", "10 GiB"},
    {52428800, "50 Mio", "50 MiB"},
    {(1ull << 30) + 1, "1 Gio", "1 GiB"},
    {1ull << 52, "4096 Tio", "4096 TiB"},
    {1ull << 40, "1 Tio", "1 TiB"},
};

void expect_size_texts() {
  for (const auto& c : size_cases) {
    i18n::set("fr");
    EXPECT_EQ(human(c.bytes), c.fr) << c.bytes;
    i18n::set("en");
    EXPECT_EQ(human(c.bytes), c.en) << c.bytes;
  }
  i18n::set("fr");
}

TEST(Human, SizeTextInBothLanguages) { expect_size_texts(); }

// The window toolkit sets the C locale from the system at start; a system whose numbers take a
// decimal comma must not change the backend's texts.
TEST(Human, TheProcessLocaleChangesNothing) {
  testing::TempHome home;
  const auto dir = home.path() / "locale";
  std::filesystem::create_directories(dir);
  home.write("comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
  const std::string make = "localedef -c -i '" + (home.path() / "comma.src").string() + "' -f UTF-8 '" +
                           (dir / "xx_XX.UTF-8").string() + "' >/dev/null 2>&1";
  (void)std::system(make.c_str());
  ::setenv("LOCPATH", dir.c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8");
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const bool comma = set && std::string(probe) == "1,5";
  if (comma) {
    expect_size_texts();
    EXPECT_EQ(invalid_type(Json(2.0), "u64"), "invalid type: floating point `2.0`, expected u64");
  }
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef missing)";
}

TEST(WatchThreshold, BytesOfTheThresholdSaturate) {
  EXPECT_EQ(threshold_bytes(0), 0u);
  EXPECT_EQ(threshold_bytes(1024), 1ull << 30);
  EXPECT_EQ(threshold_bytes((1ull << 44) - 1), ((1ull << 44) - 1) << 20);
  // From 2^44 MiB on, the product no longer fits: a plain multiplication wraps to a small number.
  EXPECT_EQ(threshold_bytes(1ull << 44), UINT64_MAX);
  EXPECT_EQ(threshold_bytes(UINT64_MAX), UINT64_MAX);
}

}  // namespace zembrol
