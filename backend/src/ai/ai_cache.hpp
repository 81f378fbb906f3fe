#pragma once
// The model's opinion on one item and the answer cache, ai-cache.json: the last answer for each
// described state of an item, so asking again about an unchanged item costs no request.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_io.hpp"

namespace zembrol {
struct Roots;
}

namespace zembrol::ai {

struct AiPayload;

struct Explanation {
  std::string what;
  std::string origin;
  std::string consequence;
  std::string recommendation;  // "conserver", "verifier", "supprimable"
  std::string confidence;      // "faible", "moyenne", "elevee"
  std::string advice;
};

struct Answer {
  Explanation explanation;
  std::string model;
  std::uint64_t dateUnix = 0;
  std::uint64_t inputTokens = 0;
  std::uint64_t outputTokens = 0;
  double costUsd = 0.0;
  bool cached = false;
};

Json to_json(const Explanation& e);
Json to_json(const Answer& a);
// Unknown keys skipped, wrong types refused, missing members empty; the array form is read too.
Reason read_explanation(const Json& v, Explanation& out);
// As the cache file holds it: `cached` may be missing, every other member is required.
Reason read_answer(const Json& v, Answer& out);

class AiCache {
 public:
  static constexpr std::size_t capacity = 2000;

  explicit AiCache(const std::filesystem::path& data_folder);

  // "en|" in English, the unmasked short path, kind, allocated size and modification date.
  static std::string key(const std::filesystem::path& path, const Roots& roots, const AiPayload& payload);

  // A copy with `cached` true.
  std::optional<Answer> get(const std::string& key);
  // At capacity the oldest answer goes first (ties: the smallest key), then the file is rewritten.
  // Failures to write are ignored: the map keeps the answer for the rest of the process.
  void put(const std::string& key, const Answer& answer);
  // Forgets every answer and deletes the file.
  void clear();

  const std::filesystem::path& path() const { return path_; }

 private:
  void load_locked();

  std::filesystem::path path_;
  std::mutex mutex_;        // the map
  std::mutex file_mutex_;   // taken before the map's is released, so files are written in map order
  bool loaded_ = false;
  std::map<std::string, Answer> answers_;
};

// The text of the cache file for a map: one compact JSON object.
std::string cache_file_text(const std::map<std::string, Answer>& answers);
// The map in a cache file's text; nothing when any part is unreadable (a repeated key included).
std::optional<std::map<std::string, Answer>> parse_cache_file(std::string_view text);

}  // namespace zembrol::ai
