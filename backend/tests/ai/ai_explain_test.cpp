// What is particular to explaining an item: the prompt, the message, the schema, and the reading
// and checking of the model's opinion.
#include <gtest/gtest.h>

#include "ai/ai_explain.hpp"
#include "core/i18n.hpp"

namespace zembrol::ai {
namespace {

// norm trims outer whitespace, including the ideographic space U+3000, and folds case and the
// accented e before matching. The result must then match an accepted word or an alias key exactly,
// so punctuation, hyphens, doubled inner spaces, extra words, letters outside the folding and the
// empty string all give nullopt.
TEST(AiNorm, FoldingAndAliases) {
  const std::vector<std::string_view> accepted = {"conserver", "verifier", "supprimable"};
  // Alias keys are matched after the same folding as accepted words, which is why the capitalised
  // "Keep" still reaches "conserver".
  const std::vector<std::pair<std::string_view, std::string_view>> aliases = {{"keep", "conserver"},
                                                                               {"safe to delete", "supprimable"}};
  struct Case {
    const char* value;
    const char* canonical;  // nullptr: nothing
  } cases[] = {
      {"conserver", "conserver"},
      {"  Vérifier \u3000", "verifier"},
      {"VÉRIFIER", "verifier"},
      {"Keep", "conserver"},
      {"safe to delete", "supprimable"},
      {"safe-to-delete", nullptr},
      {"safe  to delete", nullptr},
      {"Keep.", nullptr},
      {"À vérifier", nullptr},       // folds to "a verifier"
      {"verİfier", nullptr},         // İ lower-cases to two characters
      {"supprimablë", nullptr},      // ë is not folded
      {"", nullptr},
  };
  // A null canonical asks for nullopt. The input is streamed after each check so a failure names
  // its case.
  for (const auto& c : cases) {
    auto got = norm(c.value, accepted, aliases);
    if (c.canonical) EXPECT_EQ(got, c.canonical) << c.value;
    else EXPECT_EQ(got, std::nullopt) << c.value;
  }
}

// checked maps recommendation and confidence onto the French enum words and accepts English
// synonyms such as deletable, medium and HIGH. It copies what unchanged. An unknown value in
// either field, or a what made only of spaces, is refused.
TEST(AiChecked, RecommendationAndConfidence) {
  struct Case {
    const char* what;
    const char* recommendation;
    const char* confidence;
    const char* rec_out;  // nullptr: refused
    const char* conf_out;
  } cases[] = {
      {"Un cache", "Keep", "Élevée", "conserver", "elevee"},
      {"x", " Vérifier ", "medium", "verifier", "moyenne"},
      {"x", "review", "low", "verifier", "faible"},
      {"x", "safe to delete", "HIGH", "supprimable", "elevee"},
      {"x", "deletable", "moyenne", "supprimable", "moyenne"},
      {"x", "À vérifier", "faible", nullptr, nullptr},
      {"x", "conserver", "very high", nullptr, nullptr},
      {"   ", "conserver", "faible", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Explanation e;
    e.what = c.what;
    e.recommendation = c.recommendation;
    e.confidence = c.confidence;
    auto r = checked(e);
    // Every refusal carries the same text, so these cases prove only that something was refused,
    // not which field caused it.
    if (!c.rec_out) {
      ASSERT_FALSE(r.ok()) << c.recommendation << " " << c.confidence;
      EXPECT_EQ(r.error(), "Le modèle a répondu dans un format inattendu : essayez un autre modèle.");
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.recommendation;
    EXPECT_EQ(r->recommendation, c.rec_out);
    EXPECT_EQ(r->confidence, c.conf_out);
    EXPECT_EQ(r->what, c.what) << "kept as it stands";
  }
}

// The object form ignores unknown members and tolerates missing ones, but refuses a member of the
// wrong type, null included. The array form is positional, may hold fewer than six strings but not
// more, and refuses non-strings. Any other JSON value is refused.
TEST(AiExplanation, ReadFromTheModelsObjectOrArray) {
  struct Case {
    const char* json;
    bool readable;
  } cases[] = {
      {R"({"what":"w","recommendation":"Keep","confidence":"high"})", true},
      {R"({"what":"w","other":5})", true},
      {R"({"what":"w","confidence":3})", false},
      {R"({"what":null})", false},
      {R"(["w","o","c","conserver","faible","a"])", true},
      {R"(["w","o"])", true},
      {R"(["w","o","c","conserver","faible","a","extra"])", false},
      {R"(["w",1])", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) {
    Explanation e;
    // read_explanation returns something that tests false when reading succeeded, hence the
    // negation before comparing with readable.
    EXPECT_EQ(!read_explanation(Json::parse(c.json), e), c.readable) << c.json;
  }
  // The short array fills fields in order, what then origin, and leaves the rest as empty strings.
  Explanation e;
  ASSERT_FALSE(read_explanation(Json::parse(R"(["w","o"])"), e));
  EXPECT_EQ(e.origin, "o");
  EXPECT_EQ(e.advice, "");
}

TEST(AiExplainPrompt, FixedTextsInFrenchAlways) {
  // The size pins the prompt's exact byte length, so any change to its wording must update this
  // number. The second check keeps the prompt on one line.
  EXPECT_EQ(std::string(explain_prompt).size(), 1081u);
  EXPECT_EQ(std::string(explain_prompt).find('\n'), std::string::npos);
  // The interface is switched to English first, so the French descriptions below prove the schema
  // ignores the interface language. Its dump lists keys in alphabetical order.
  i18n::set("en");
  EXPECT_EQ(output_schema().dump(),
            R"j({"additionalProperties":false,"properties":{"advice":{"description":"Conseil concret pour )j"
            R"j(l'utilisateur, en une phrase.","type":"string"},"confidence":{"enum":["faible","moyenne","elevee"],)j"
            R"j("type":"string"},"consequence":{"description":"Ce qui se passerait s'il était supprimé.","type":)j"
            R"j("string"},"origin":{"description":"Application ou outil qui l'a probablement créé.","type":"string"},)j"
            R"j("recommendation":{"enum":["conserver","verifier","supprimable"],"type":"string"},"what":{)j"
            R"j("description":"Ce qu'est l'élément, en une ou deux phrases.","type":"string"}},"required":["what",)j"
            R"j("origin","consequence","recommendation","confidence","advice"],"type":"object"})j");
  // Only four fields are set. The expected text shows the defaults of the others: empty strings,
  // null sizes, count and dates, cloudOnly false and an empty children list. It is pretty-printed
  // with a two-space indent inside element tags.
  AiPayload p;
  p.system = "Linux";
  p.path = "~/a";
  p.kind = "fichier";
  p.riskLevel = "prudence";
  EXPECT_EQ(element_message(p),
            "Métadonnées de l'élément :\n<element>\n{\n  \"system\": \"Linux\",\n  \"path\": \"~/a\",\n  \"kind\": "
            "\"fichier\",\n  \"extension\": \"\",\n  \"allocatedBytes\": null,\n  \"logicalBytes\": null,\n  \"files\": "
            "null,\n  \"created\": null,\n  \"modified\": null,\n  \"cloudOnly\": false,\n  \"riskLevel\": "
            "\"prudence\",\n  \"riskReason\": \"\",\n  \"children\": []\n}\n</element>");
  // French is restored because the other tests expect it as the current language.
  i18n::set("fr");
}

}  // namespace
}  // namespace zembrol::ai
