// A sentence turned into search filters: the cleaning of the model's specification, the message
// and the schema.
#include <gtest/gtest.h>

#include "ai/ai_search.hpp"
#include "core/i18n.hpp"

namespace zembrol::ai {
namespace {

// The single refusal text that checked_spec gives for every unusable specification.
const char* not_understood = "Le modèle n'a pas compris la demande : reformulez-la ou essayez un autre modèle.";

// checked_spec trims and lower-cases location, kind and sort, then fills an empty kind, sort or
// location with any, size and home. It refuses an unknown location, kind or sort, and a spec whose
// location is empty and whose explanation is blank. A location of spaces still counts as given, so
// it passes and becomes home. Numbers and the explanation pass through unchanged.
TEST(AiCheckedSpec, KeywordsDefaultsAndBounds) {
  struct Case {
    const char* name;
    SearchSpec in;
    const char* location;  // nullptr: refused
    const char* kind;
    const char* sort;
  } cases[] = {
      {"capitals and spaces", {"Home ", "FILE", 1, 2, 3, 4, {}, {}, "Newest", "x"}, "home", "file", "newest"},
      {"empty keywords with an explanation", {"", "", 0, 0, 0, 0, {}, {}, "", "Vos vidéos"}, "home", "any", "size"},
      {"a blank location is not empty", {"   ", "", 0, 0, 0, 0, {}, {}, "", "  "}, "home", "any", "size"},
      {"nothing understood", {"", "", 0, 0, 0, 0, {}, {}, "", "  "}, nullptr, nullptr, nullptr},
      {"a folder name is no place", {"Téléchargements", "any", 0, 0, 0, 0, {}, {}, "", "x"}, nullptr, nullptr, nullptr},
      {"unknown kind", {"home", "video", 0, 0, 0, 0, {}, {}, "", "x"}, nullptr, nullptr, nullptr},
      {"unknown sort", {"home", "any", 0, 0, 0, 0, {}, {}, "biggest", "x"}, nullptr, nullptr, nullptr},
      {"a place outside the profile's list is still one", {"projects", "project", 0, 0, 365, 0, {}, {}, "oldest", ""},
       "projects", "project", "oldest"},
  };
  for (const auto& c : cases) {
    auto r = checked_spec(c.in);
    if (!c.location) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), not_understood) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->location, c.location) << c.name;
    EXPECT_EQ(r->kind, c.kind) << c.name;
    EXPECT_EQ(r->sort, c.sort) << c.name;
    EXPECT_EQ(r->olderThanDays, c.in.olderThanDays) << c.name;
    EXPECT_EQ(r->explanation, c.in.explanation) << c.name;
  }
}

TEST(AiCheckedSpec, ExtensionsAndNameParts) {
  // Extensions lose surrounding spaces and leading dots and are lower-cased. An empty result is
  // dropped, as is one longer than twelve characters (the thirteen-letter one here). Inner dots,
  // as in tar.gz, stay.
  SearchSpec s{"home", "file", 0, 0, 0, 0, {".MP4", " mov ", "", "..", "abcdefghijklm", "..Tar.GZ", "abcdefghijkl"},
               {}, "size", "x"};
  // Twelve name parts go in; only the first ten are kept.
  for (int i = 0; i < 12; ++i) s.nameContains.push_back("n" + std::to_string(i));
  auto r = checked_spec(s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->extensions, (std::vector<std::string>{"mp4", "mov", "tar.gz", "abcdefghijkl"}));
  EXPECT_EQ(r->nameContains.size(), 10u);
  EXPECT_EQ(r->nameContains.back(), "n9");

  SearchSpec many{"home", "file", 0, 0, 0, 0, {}, {}, "", "x"};
  // Forty extensions go in; the first thirty are kept in their given order.
  for (int i = 0; i < 40; ++i) many.extensions.push_back("e" + std::to_string(i));
  auto cut = checked_spec(many);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->extensions.size(), 30u);
  EXPECT_EQ(cut->extensions.back(), "e29");
}

TEST(AiSearchTexts, PromptMessageAndSchema) {
  // The size pins the prompt's exact byte length. The message wraps the query unchanged between
  // demande tags.
  EXPECT_EQ(std::string(search_prompt).size(), 1042u);
  EXPECT_EQ(search_message("les vidéos"), "Demande :\n<demande>\nles vidéos\n</demande>");
  EXPECT_EQ(search_schema().dump(),
            R"j({"additionalProperties":false,"properties":{"explanation":{"type":"string"},"extensions":{"items":)j"
            R"j({"type":"string"},"type":"array"},"kind":{"enum":["file","dir","project","any"],"type":"string"},)j"
            R"j("location":{"enum":["analyse","home","downloads","documents","desktop","pictures","movies","music",)j"
            R"j("projects","library","icloud"],"type":"string"},"maxSizeMib":{"type":"integer"},"minSizeMib":{"type":)j"
            R"j("integer"},"nameContains":{"items":{"type":"string"},"type":"array"},"newerThanDays":{"type":)j"
            R"j("integer"},"olderThanDays":{"type":"integer"},"sort":{"enum":["size","oldest","newest"],"type":)j"
            R"j("string"}},"required":["location","kind","minSizeMib","maxSizeMib","olderThanDays","newerThanDays",)j"
            R"j("extensions","nameContains","sort","explanation"],"type":"object"})j");
}

// The store points at a folder that does not exist, yet the answer is the empty-query text. A
// query of only whitespace, U+3000 included, is refused first, in the interface language.
TEST(AiInterpret, AnEmptyQueryIsRefusedBeforeTheGate) {
  i18n::set("en");
  SettingsStore store("/nonexistent/zembrol-test");
  auto r = interpret(store, " \t\u3000 ");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Type what you are looking for.");
  i18n::set("fr");
}

}  // namespace
}  // namespace zembrol::ai
