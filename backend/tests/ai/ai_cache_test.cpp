// The answer cache: its file's reader, its keys, the eviction at 2000 answers, and that the file
// always holds one complete JSON text.
#include <thread>

#include <gtest/gtest.h>

#include "ai/ai_cache.hpp"
#include "ai/ai_payload.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol::ai {
namespace {

namespace fs = std::filesystem;

Answer answer(std::uint64_t date, const std::string& what = "x") {
  Answer a;
  a.explanation.what = what;
  a.explanation.recommendation = "conserver";
  a.explanation.confidence = "faible";
  a.model = "m";
  a.dateUnix = date;
  a.costUsd = 0.0125;
  return a;
}

const char* const full_answer =
    R"({"explanation":{"what":"w","origin":"o","consequence":"c","recommendation":"conserver","confidence":"elevee",)"
    R"("advice":"a"},"model":"m","dateUnix":5,"inputTokens":1,"outputTokens":2,"costUsd":0.5,"cached":false})";

TEST(AiCacheFile, Reader) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"one answer", std::string("{\"k\":") + full_answer + "}", true},
      {"white space around", std::string(" \n{\"k\":") + full_answer + "}\n", true},
      {"empty object", "{}", true},
      {"cached missing", R"({"k":{"explanation":{},"model":"m","dateUnix":1,"inputTokens":0,"outputTokens":0,"costUsd":1}})", true},
      {"unknown keys skipped", R"({"k":{"explanation":{"what":"w","extra":[1]},"model":"m","dateUnix":1,"inputTokens":0,)"
                               R"("outputTokens":0,"costUsd":1,"later":null}})", true},
      {"model missing", R"({"k":{"explanation":{},"dateUnix":1,"inputTokens":0,"outputTokens":0,"costUsd":1}})", false},
      {"a key given twice", R"({"k":{"explanation":{},"model":"m","model":"n","dateUnix":1,"inputTokens":0,)"
                            R"("outputTokens":0,"costUsd":1}})", false},
      {"an answer key given twice", std::string("{\"k\":") + full_answer + ",\"k\":" + full_answer + "}", false},
      {"fractional date", R"({"k":{"explanation":{},"model":"m","dateUnix":1.5,"inputTokens":0,"outputTokens":0,"costUsd":1}})", false},
      {"negative tokens", R"({"k":{"explanation":{},"model":"m","dateUnix":1,"inputTokens":-1,"outputTokens":0,"costUsd":1}})", false},
      {"cost as text", R"({"k":{"explanation":{},"model":"m","dateUnix":1,"inputTokens":0,"outputTokens":0,"costUsd":"1"}})", false},
      {"what not text", R"({"k":{"explanation":{"what":1},"model":"m","dateUnix":1,"inputTokens":0,"outputTokens":0,"costUsd":1}})", false},
      {"an array", "[]", false},
      {"not json", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cache_file(c.text).has_value(), c.readable) << c.name;

  auto map = parse_cache_file(R"({"k":{"explanation":{"what":"w"},"model":"m","dateUnix":1,"inputTokens":0,)"
                              R"("outputTokens":0,"costUsd":1}})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("k").explanation.origin, "");
  EXPECT_FALSE(map->at("k").cached);
}

TEST(AiCacheFile, TextRoundTrips) {
  std::map<std::string, Answer> m{{"~/a|fichier|Some(1)|None", answer(3, "é \"quoted\"")}};
  m.begin()->second.costUsd = 0.1 + 0.2;
  std::string text = cache_file_text(m);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos) << "compact";
  auto back = parse_cache_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("~/a|fichier|Some(1)|None").costUsd, 0.1 + 0.2);
  EXPECT_EQ(to_json(back->begin()->second), to_json(m.begin()->second));
}

TEST(AiCacheKey, LanguagePathKindSizeAndDate) {
  Roots roots;
  roots.home = "/home/ana";
  AiPayload p;
  p.kind = "dossier";
  p.path = "~/Documents/dossier";  // masked: the key keeps the real short path
  i18n::set("fr");
  EXPECT_EQ(AiCache::key("/home/ana/Documents/Projets", roots, p), "~/Documents/Projets|dossier|None|None");
  p.kind = "fichier";
  p.allocatedBytes = 4096;
  p.modified = "2024-05-01";
  i18n::set("en");
  EXPECT_EQ(AiCache::key("/home/ana/a.txt", roots, p), "en|~/a.txt|fichier|Some(4096)|Some(\"2024-05-01\")");
  i18n::set("fr");
}

class Cache : public ::testing::Test {
 protected:
  testing::TempHome home_;
  fs::path file() const { return home_.data_folder() / "ai-cache.json"; }
};

TEST_F(Cache, GetMarksCachedWithoutChangingWhatIsStored) {
  AiCache cache(home_.data_folder());
  EXPECT_EQ(cache.get("k"), std::nullopt);
  EXPECT_FALSE(fs::exists(file())) << "a lookup writes nothing";
  cache.put("k", answer(1));
  auto got = cache.get("k");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->cached);
  auto stored = parse_cache_file(testing::read_text(file()));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->at("k").cached);
  for (const auto& e : fs::directory_iterator(home_.data_folder()))
    EXPECT_EQ(e.path().filename(), "ai-cache.json") << "no temporary file left";
}

TEST_F(Cache, AnUnreadableFileStartsEmptyAndIsReplacedAtTheNextPut) {
  home_.write(file(), "{\"k\": not json");
  AiCache cache(home_.data_folder());
  EXPECT_EQ(cache.get("k"), std::nullopt);
  EXPECT_EQ(testing::read_text(file()), "{\"k\": not json") << "reading never writes";
  cache.put("new", answer(1));
  auto stored = parse_cache_file(testing::read_text(file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
}

TEST_F(Cache, EvictionAtTwoThousandTakesTheOldestThenTheSmallestKey) {
  std::map<std::string, Answer> full;
  for (int i = 0; i < 2000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%04d", i);
    full.emplace(key, answer(i < 3 ? 10 : 100 + i));  // k0000..k0002 share the oldest date
  }
  home_.write(file(), cache_file_text(full));
  AiCache cache(home_.data_folder());
  cache.put("new", answer(5000));
  auto stored = parse_cache_file(testing::read_text(file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2000u);
  EXPECT_FALSE(stored->count("k0000"));
  EXPECT_TRUE(stored->count("k0001"));
  // Replacing a present key still removes the oldest first.
  cache.put("k1999", answer(6000));
  stored = parse_cache_file(testing::read_text(file()));
  EXPECT_EQ(stored->size(), 1999u);
  EXPECT_FALSE(stored->count("k0001"));
  EXPECT_EQ(stored->at("k1999").dateUnix, 6000u);
}

TEST_F(Cache, ClearEmptiesTheMapAndDeletesTheFile) {
  AiCache cache(home_.data_folder());
  cache.clear();  // no file: nothing to do, no failure
  cache.put("k", answer(1));
  cache.clear();
  EXPECT_FALSE(fs::exists(file()));
  // The map is not read again from a file that comes back.
  home_.write(file(), std::string("{\"k\":") + full_answer + "}");
  EXPECT_EQ(cache.get("k"), std::nullopt);
}

TEST_F(Cache, ConcurrentPutsLeaveOneCompleteTextOfTheLastState) {
  AiCache cache(home_.data_folder());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 4; ++i) cache.put("t" + std::to_string(t) + "-" + std::to_string(i), answer(i));
    });
  for (auto& th : threads) th.join();
  auto stored = parse_cache_file(testing::read_text(file()));
  ASSERT_TRUE(stored) << "the file holds one complete JSON text";
  EXPECT_EQ(stored->size(), 32u) << "files are written in the order of the map's states";
}

}  // namespace
}  // namespace zembrol::ai
