/*
 * Tests how the language is chosen. resolve_english weighs the saved choice against the system
 * locale, system_language reads the environment variables in order, and t and code follow
 * i18n::set.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/i18n.hpp"

namespace zembrol {

struct LanguageCase {
  const char* choice;
  std::optional<std::string> system;
  bool english;
};

TEST(Language, ResolutionTable) {
  // Only exact lowercase "fr" or "en" overrides the system. Any other choice, such as "", "auto",
  // "de", "FR" or "fr-FR", defers to the system locale. A system value starting with "fr" in any
  // case gives French. "f", "C", other languages or no value give English.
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
  // With all four variables unset there is no system language.
  EXPECT_FALSE(i18n::system_language());
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(i18n::system_language(), "fr_FR.UTF-8");
  ::setenv("LANGUAGE", "en_GB:fr", 1);
  // LANGUAGE comes first, and only its first entry before ':' is used.
  EXPECT_EQ(i18n::system_language(), "en_GB");
  ::setenv("LANGUAGE", "", 1);
  ::setenv("LC_ALL", "", 1);
  // Empty LANGUAGE and LC_ALL are passed over, so LC_MESSAGES wins over LANG.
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
  // French is restored for the tests that follow.
  i18n::set("fr");
}

}  // namespace zembrol
