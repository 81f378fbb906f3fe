/*
 * Turns advisor answers into JSON and back, and keeps the answer cache in ai-cache.json. The map
 * is read from the file at most once per process, on the first get or put, under the map mutex.
 * Each put evicts the oldest answer when the map is full, inserts the new one and renders the
 * whole map to text. It then writes that text holding only the file mutex, so readers are not
 * blocked during the write. clear also counts as a load, so the deleted file is never read back
 * in.
 */
#include "ai/ai_cache.hpp"

#include <system_error>

#include "ai/ai_payload.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"

namespace zembrol::ai {

namespace fs = std::filesystem;

namespace {

// Any JSON number, integer or floating, is read as a double. Other types give the invalid-type
// reason naming "f64"; a nullopt reason means success.
Reason read_number(const Json& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

}  // namespace

Json to_json(const Explanation& e) {
  Json j = Json::object();
  j["what"] = e.what;
  j["origin"] = e.origin;
  j["consequence"] = e.consequence;
  j["recommendation"] = e.recommendation;
  j["confidence"] = e.confidence;
  j["advice"] = e.advice;
  return j;
}

Json to_json(const Answer& a) {
  Json j = Json::object();
  j["explanation"] = to_json(a.explanation);
  j["model"] = a.model;
  j["dateUnix"] = a.dateUnix;
  j["inputTokens"] = a.inputTokens;
  j["outputTokens"] = a.outputTokens;
  j["costUsd"] = a.costUsd;
  j["cached"] = a.cached;
  return j;
}

// The fields are read into a local copy, and `out` is assigned only when every field was read, so
// a failed read leaves `out` as it was.
Reason read_explanation(const Json& v, Explanation& out) {
  Explanation e;
  const Field fields[] = {
      field("what", e.what, read_text),
      field("origin", e.origin, read_text),
      field("consequence", e.consequence, read_text),
      field("recommendation", e.recommendation, read_text),
      field("confidence", e.confidence, read_text),
      field("advice", e.advice, read_text),
  };
  if (auto r = read_record(v, "struct Explanation", fields)) return r;
  out = std::move(e);
  return std::nullopt;
}

Reason read_answer(const Json& v, Answer& out) {
  if (!v.is_object()) return invalid_type(v, "struct Answer");
  Answer a;
  // seen[i] belongs to fields[i], and the loop below takes the missing key's name from fields[i].
  // The first six entries must therefore keep this order, with the optional `cached` after them.
  bool seen[6] = {};
  const Field fields[] = {
      {"explanation", [&](const Json& x) { seen[0] = true; return read_explanation(x, a.explanation); }},
      {"model", [&](const Json& x) { seen[1] = true; return read_text(x, a.model); }},
      {"dateUnix", [&](const Json& x) { seen[2] = true; return read_u64(x, a.dateUnix); }},
      {"inputTokens", [&](const Json& x) { seen[3] = true; return read_u64(x, a.inputTokens); }},
      {"outputTokens", [&](const Json& x) { seen[4] = true; return read_u64(x, a.outputTokens); }},
      {"costUsd", [&](const Json& x) { seen[5] = true; return read_number(x, a.costUsd); }},
      field("cached", a.cached, read_bool),
  };
  if (auto r = read_record(v, "struct Answer", fields)) return r;
  for (std::size_t i = 0; i < 6; ++i)
    if (!seen[i]) return "missing field `" + std::string(fields[i].key) + "`";
  out = std::move(a);
  return std::nullopt;
}

std::string cache_file_text(const std::map<std::string, Answer>& answers) {
  // Written member by member: a generic object of 2000 members would be rebuilt key by key.
  std::string text = "{";
  for (const auto& [k, a] : answers) {
    // A comma goes before every member but the first; the text is longer than "{" once a member
    // has been written.
    if (text.size() > 1) text += ',';
    // error_handler_t::replace turns invalid UTF-8 into U+FFFD instead of throwing, so one odd
    // file name cannot stop the file from being written.
    text += Json(k).dump(-1, ' ', false, Json::error_handler_t::replace);
    text += ':';
    text += to_json(a).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return text + "}";
}

std::optional<std::map<std::string, Answer>> parse_cache_file(std::string_view text) {
  // Surrounding white space is allowed; parse_json refuses repeated keys and trailing text.
  auto parsed = parse_json_map(text, true);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, Answer> out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    Answer a;
    // One unreadable answer rejects the whole file, and load_locked then keeps an empty map.
    if (read_answer(Json(it.value()), a)) return std::nullopt;
    // The end hint costs nothing when keys arrive in ascending order; in any other order std::map
    // still places each key correctly.
    out.emplace_hint(out.end(), it.key(), std::move(a));
  }
  return out;
}

AiCache::AiCache(const fs::path& data_folder) : path_(data_folder / "ai-cache.json") {}

// For example, in English, with home /home/u, the folder /home/u/.cache of kind "dossier", 4096
// allocated bytes and no date, the key is "en|~/.cache|dossier|Some(4096)|None". A change of size
// or date gives a new key, so the old answer is missed. The path is never masked, so the key stays
// the same whatever the names setting is.
std::string AiCache::key(const fs::path& path, const Roots& roots, const AiPayload& p) {
  std::string k = i18n::en() ? "en|" : "";
  k += short_path(path.native(), roots.home.native());
  k += "|" + p.kind + "|";
  k += p.allocatedBytes ? "Some(" + std::to_string(*p.allocatedBytes) + ")" : std::string("None");
  k += "|";
  k += p.modified ? "Some(\"" + *p.modified + "\")" : std::string("None");
  return k;
}

// The caller must hold mutex_. loaded_ is set before the read, so a missing or unreadable file is
// tried only once.
void AiCache::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  auto text = os::read_file(path_);
  if (!text) return;
  if (auto map = parse_cache_file(*text)) answers_ = std::move(*map);
}

std::optional<Answer> AiCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = answers_.find(key);
  if (it == answers_.end()) return std::nullopt;
  // The caller gets a copy, so marking it cached leaves the stored answer unchanged.
  Answer a = it->second;
  a.cached = true;
  return a;
}

void AiCache::put(const std::string& key, const Answer& answer) {
  std::unique_lock lock(mutex_);
  load_locked();
  if (answers_.size() >= capacity) {
    // The map walks in key order, so the first of equally old answers is the smallest key.
    auto oldest = answers_.begin();
    for (auto it = answers_.begin(); it != answers_.end(); ++it)
      if (it->second.dateUnix < oldest->second.dateUnix) oldest = it;
    answers_.erase(oldest);
  }
  answers_.insert_or_assign(key, answer);
  // The text is rendered while the map lock is held, so it is a consistent snapshot.
  std::string text = cache_file_text(answers_);
  // The file mutex is taken before the map lock is released. Writes therefore happen in the order
  // the snapshots were taken, and an older snapshot cannot overwrite a newer one.
  std::lock_guard file(file_mutex_);
  lock.unlock();
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  (void)os::write_file_atomic(path_, text);
}

void AiCache::clear() {
  std::unique_lock lock(mutex_);
  // Marking the map as loaded keeps a later get or put from reading the old file back in, even if
  // the removal fails.
  loaded_ = true;
  answers_.clear();
  // The file mutex is taken in the same order as in put, so a write whose snapshot came before the
  // clear finishes before the file is removed.
  std::lock_guard file(file_mutex_);
  lock.unlock();
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace zembrol::ai
