#pragma once
// The file search: files, folders or project folders under one named place of the user's that
// match a set of filters, sorted by size or age and cut to 200 hits. It answers through its
// command; it writes nothing and emits nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/json_io.hpp"
#include "scan/risk_classifier.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol {

// The filters of one search, as the interface's form and the AI advisor build them.
struct SearchSpec {
  std::string location;  // "home", "downloads", "analyse", "projects"... (see resolve_location)
  std::string kind;      // "any", "file", "dir", "project"; anything else finds nothing
  std::uint64_t minSizeMib = 0;     // 0: no bound
  std::uint64_t maxSizeMib = 0;     // 0: no bound
  std::uint64_t olderThanDays = 0;  // 0: no bound
  std::uint64_t newerThanDays = 0;  // 0: no bound
  std::vector<std::string> extensions;    // with or without the dot, any case
  std::vector<std::string> nameContains;  // all must be in the name, any case
  std::string sort;                       // "oldest", "newest", else largest first
  std::string explanation;                // shown by the interface, never read here
};

// Every key optional, unknown keys ignored, a wrong type (null included) refused; an array of at
// most ten values in key order is accepted too.
Reason read_search_spec(const Json& v, SearchSpec& out);
// Compact form with the keys in declaration order.
Json to_json(const SearchSpec& spec);

struct SearchHit {
  Entry entry;
  std::int64_t activityUnix = 0;    // the time the age filters and sorts use
  std::optional<std::string> note;  // a project's markers
};

struct SearchResult {
  std::string root;
  std::vector<SearchHit> hits;
  bool truncated = false;  // more matched than were kept, or the walk stopped before the end
};

// The entry's keys, then activityUnix and note.
Json to_json(const SearchHit& hit);
Json to_json(const SearchResult& result);

namespace file_search {

inline constexpr std::size_t max_hits = 200;
// The walk starts no new folder once this many candidates are listed.
inline constexpr std::size_t max_candidates = 2000;

// The folder a `location` names; `index_root` is the scan index's root when one is held.
std::filesystem::path resolve_location(const std::string& location, const std::optional<std::filesystem::path>& index_root,
                                       const Roots& roots);

// Nothing when the token reported cancelled before the walk ended. The index is read under its
// read lock, which is never held while a folder is measured.
std::optional<SearchResult> run(const SearchSpec& spec, const IndexCell& index, const Roots& roots,
                                const Cancel& cancel);

// The extension and name-word filters.
bool name_ok(const SearchSpec& spec, const std::filesystem::path& path, bool is_file);
// Whole days between `time` and `now` (0 when in the future) within the bounds.
bool age_ok(std::uint64_t older_than_days, std::uint64_t newer_than_days, std::int64_t time, std::int64_t now);

}  // namespace file_search

}  // namespace zembrol
