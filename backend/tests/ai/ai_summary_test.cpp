// The cleanup summary: what may leave the machine per category, the records read from the
// interface and the model, the message and the schema.
#include <gtest/gtest.h>

#include "ai/ai_summary.hpp"

namespace zembrol::ai {
namespace {

// Builds a category labelled Caches with 3 items, 300 total bytes and 100 checked bytes, in the
// order summary_message prints them. Only personal and the examples vary.
CategorySummary category(bool personal, std::vector<std::string> examples) {
  return CategorySummary{"Caches", 3, 300, 100, personal, std::move(examples)};
}

TEST(AiSanitize, PersonalNamesNeverLeaveAndOthersKeepFiveFileNames) {
  // A personal category loses all its examples. Others keep at most five, each cut to the text
  // after its last slash, ignoring a trailing slash. Names that reduce to nothing, such as /, . or
  // /a/.., stay as empty strings and still count toward the five, which is why bare.txt is cut
  // off.
  auto out = sanitize({
      category(true, {"/home/ana/Téléchargements/setup.exe"}),
      category(false, {"/a/1.log", "/a/2.log", "/a/3.log", "/a/4.log", "/a/5.log", "/a/6.log", "/a/7.log"}),
      category(false, {"/home/ana/.cache/thumbnails/", "/", "", ".", "/a/..", "/a/b/.", "bare.txt", }),
      category(false, {"/a/back\\slash"}),
  });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].examples.empty());
  EXPECT_EQ(out[0].label, "Caches");
  EXPECT_EQ(out[0].totalBytes, 300u);
  EXPECT_EQ(out[1].examples, (std::vector<std::string>{"1.log", "2.log", "3.log", "4.log", "5.log"}));
  EXPECT_EQ(out[2].examples, (std::vector<std::string>{"thumbnails", "", "", "", ""}));
  EXPECT_EQ(out[3].examples, (std::vector<std::string>{"back\\slash"})) << "only \"/\" separates";
}

// read_category_summary returns nullopt once read, otherwise an error text. The object form
// ignores unknown keys but needs all six. The array form needs exactly six values in order. Counts
// must be non-negative integers.
TEST(AiCategoryRecord, EveryKeyRequired) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"label":"A","items":1,"totalBytes":2,"checkedBytes":0,"personal":false,"examples":[],"x":1})", nullptr},
      {R"(["A",1,2,0,true,["p"]])", nullptr},
      {R"({"label":"A","items":1,"totalBytes":2,"personal":false,"examples":[]})", "missing field `checkedBytes`"},
      {R"({"label":"A","items":-1,"totalBytes":2,"checkedBytes":0,"personal":false,"examples":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"label":"A","items":1.5,"totalBytes":2,"checkedBytes":0,"personal":false,"examples":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"(["A",1,2,0,true])", "invalid length 5, expected struct CategorySummary with 6 elements"},
  };
  for (const auto& c : cases) {
    CategorySummary s;
    auto r = read_category_summary(Json::parse(c.json), s);
    if (c.error) EXPECT_EQ(r, c.error) << c.json;
    else EXPECT_EQ(r, std::nullopt) << c.json;
  }
}

// Both the object and the array form are read. Unknown keys are ignored at both levels, but
// overview must be a string and each action needs title, detail and category.
TEST(AiGlobalSummary, ReadFromTheModel) {
  struct Case {
    const char* json;
    bool readable;
  } cases[] = {
      {R"({"overview":"o","actions":[]})", true},
      {R"({"overview":"o","actions":[{"title":"t","detail":"d","category":"c","x":1}],"y":2})", true},
      {R"(["o",[["t","d","c"]]])", true},
      {R"({"overview":"o"})", false},
      {R"({"overview":"o","actions":[{"title":"t","detail":"d"}]})", false},
      {R"({"overview":"o","actions":[["t","d"]]})", false},
      {R"({"overview":1,"actions":[]})", false},
  };
  for (const auto& c : cases) {
    GlobalSummary g;
    EXPECT_EQ(!read_global_summary(Json::parse(c.json), g), c.readable) << c.json;
  }
}

TEST(AiSummaryTexts, PromptMessageAndSchema) {
  EXPECT_EQ(std::string(summary_prompt).size(), 633u);
  // The message pretty-prints the categories with a two-space indent between resultat tags. An
  // empty list gives [], and quotes are escaped while é is kept as is.
  EXPECT_EQ(summary_message({}), "Résultat de la recherche :\n<resultat>\n[]\n</resultat>");
  EXPECT_EQ(summary_message({category(false, {"é\"x"})}),
            "Résultat de la recherche :\n<resultat>\n[\n  {\n    \"label\": \"Caches\",\n    \"items\": 3,\n    "
            "\"totalBytes\": 300,\n    \"checkedBytes\": 100,\n    \"personal\": false,\n    \"examples\": [\n      "
            "\"é\\\"x\"\n    ]\n  }\n]\n</resultat>");
  // The schema forbids extra members at both levels, whereas read_global_summary ignores them.
  EXPECT_EQ(summary_schema().dump(),
            R"j({"additionalProperties":false,"properties":{"actions":{"items":{"additionalProperties":false,)j"
            R"j("properties":{"category":{"type":"string"},"detail":{"type":"string"},"title":{"type":"string"}},)j"
            R"j("required":["title","detail","category"],"type":"object"},"type":"array"},"overview":{"type":)j"
            R"j("string"}},"required":["overview","actions"],"type":"object"})j");
}

}  // namespace
}  // namespace zembrol::ai
