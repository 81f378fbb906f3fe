/*
 * Checks the text helpers in os against fixed byte strings: UTF-8 validation and lossy repair,
 * system error messages in English and French, middle-cut display of long paths, full
 * lower-casing, Unicode space detection and cutting by character count. Most tests are
 * table-driven, and each case's name or input is streamed into failure messages so a failing row
 * is easy to find. The error-text test switches the i18n language before every call, so it relies
 * on i18n::set changing what os::error_text returns at once, and it ends with French selected.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"

namespace zembrol {

// One row of the UTF-8 table: the input bytes, whether is_utf8 must accept them, and what
// utf8_lossy must turn them into; name only labels failures.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Text, Utf8ValidityAndReplacement) {
  // The invalid rows fix how many replacement characters each bad sequence yields: the overlong
  // pair gives two, the encoded surrogate three and the out-of-range four-byte form four, one per
  // byte, while the truncated three-byte lead with its one continuation byte collapses to a single
  // replacement.
  const Utf8Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"accents", "Vid\xC3\xA9os", true, "Vid\xC3\xA9os"},
      {"four bytes", "\xF0\x9F\x93\x81", true, "\xF0\x9F\x93\x81"},
      {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
      {"latin-1 byte", "caf\xE9", false, "caf\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated: one replacement for the maximal invalid part", "x\xE2\x82", false, "x\xEF\xBF\xBD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::is_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(os::utf8_lossy(c.bytes), c.lossy) << c.name;
  }
}

TEST(Text, SystemErrorTextsInBothLanguages) {
  struct Case {
    int err;
    const char* en;
    const char* fr;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)", "Aucun fichier ou dossier de ce nom (erreur système 2)"},
      {EACCES, "Permission denied (os error 13)", "Permission refusée (erreur système 13)"},
      {EPERM, "Operation not permitted (os error 1)", "Opération non permise (erreur système 1)"},
      {EEXIST, "File exists (os error 17)", "Le fichier existe déjà (erreur système 17)"},
      {ENOSPC, "No space left on device (os error 28)", "Plus de place sur le périphérique (erreur système 28)"},
      {EROFS, "Read-only file system (os error 30)", "Système de fichiers en lecture seule (erreur système 30)"},
      {EBUSY, "Device or resource busy (os error 16)", "Périphérique ou ressource occupé (erreur système 16)"},
      {ENOTEMPTY, "Directory not empty (os error 39)", "Le dossier n'est pas vide (erreur système 39)"},
      {EXDEV, "Invalid cross-device link (os error 18)",
       "Déplacement impossible d'un système de fichiers à un autre (erreur système 18)"},
      {ELOOP, "Too many levels of symbolic links (os error 40)", "Trop de niveaux de liens symboliques (erreur système 40)"},
      {ENAMETOOLONG, "File name too long (os error 36)", "Nom de fichier trop long (erreur système 36)"},
      {ENOTDIR, "Not a directory (os error 20)", "N'est pas un dossier (erreur système 20)"},
      // A rarer one keeps the system's English text.
      {ENOTSOCK, "Socket operation on non-socket (os error 88)", "Socket operation on non-socket (erreur système 88)"},
  };
  // The language is set before each of the two calls, so both spellings are checked for every row,
  // and the loop leaves French selected, the same language the English guard in the programs test
  // restores.
  for (const auto& c : cases) {
    i18n::set("en");
    EXPECT_EQ(os::error_text(c.err), c.en);
    i18n::set("fr");
    EXPECT_EQ(os::error_text(c.err), c.fr);
  }
}

TEST(Text, LongPathsAreCutInTheMiddleAtCharacterBoundaries) {
  EXPECT_EQ(os::shown_path("/home/ann/report.pdf"), "/home/ann/report.pdf");
  // deep is 1 + 300 + 1 + 300 + 4 = 606 bytes; the checks only bound the result below 140 bytes
  // and require the leading '/aaa', the trailing 'bbb.txt' and an ellipsis where the middle was
  // dropped.
  const std::string deep = "/" + std::string(300, 'a') + "/" + std::string(300, 'b') + ".txt";
  const std::string shown = os::shown_path(deep);
  EXPECT_LT(shown.size(), 140u);
  EXPECT_EQ(shown.rfind("/aaa", 0), 0u);
  EXPECT_TRUE(shown.ends_with("bbb.txt")) << shown;
  EXPECT_NE(shown.find("…"), std::string::npos);
  // Two-byte characters are never split, and bytes that are not UTF-8 are replaced.
  std::string accents;
  // 200 two-byte characters plus the slash make a 401-byte path, long enough to be cut; is_utf8 on
  // the result proves no cut fell between a lead byte and its continuation.
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  EXPECT_TRUE(os::is_utf8(os::shown_path("/" + accents)));
  // A short path is not cut but is still repaired: its lone non-UTF-8 byte becomes the replacement
  // character.
  EXPECT_EQ(os::shown_path("/caf\xE9"), "/caf\xEF\xBF\xBD");
}

TEST(Text, FullLowerCaseSpacesAndCharacterCuts) {
  EXPECT_EQ(os::lower_full("\u00C9l\u00C9VE \u0130"), "\u00e9l\u00e9ve i\u0307");
  EXPECT_FALSE(os::has_unicode_space("a-b_c"));
  // Tab, no-break space, thin space and ideographic space all count, not only the ASCII space.
  for (const char* s : {"a b", "a\tb", "a\u00a0b", "a\u2009b", "\u3000"}) EXPECT_TRUE(os::has_unicode_space(s)) << s;
  struct Case {
    std::string text;
    std::size_t n;
    std::string first;
  } cases[] = {
      {"abc", 2, "ab"},
      {"\u00e9t\u00e9", 2, "\u00e9t"},
      {"\U0001F4C1x", 1, "\U0001F4C1"},
      {"ab", 5, "ab"},
      {"a\xFF" "b", 2, "a\xFF"},  // an invalid byte counts as one character
  };
  // n counts characters, not bytes: two accented characters take four bytes, the four-byte
  // character counts as one, and an n beyond the length returns the whole text.
  for (const auto& c : cases) EXPECT_EQ(os::first_chars(c.text, c.n), c.first) << c.text;
}

}  // namespace zembrol
