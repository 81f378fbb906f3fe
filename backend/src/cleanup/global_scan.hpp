#pragma once
// The global scan: category by category, the collectors' items less those inside the user's
// exclusions or already found, measured and reported largest first, at most 1000 per category.
// It only reads; the cleanup commands check every chosen item again before acting on it. Two
// callers: the start_global_scan command (events to the interface) and the background watch.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/global_cleanup.hpp"
#include "cleanup/global_collectors.hpp"
#include "core/cancel.hpp"
#include "platform/platform.hpp"
#include "scan/filesystem_scanner.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::global_cleanup {

// An item proposed by a category: the Entry's keys, then these.
struct Candidate {
  Entry entry;  // always with its allocated size once reported
  std::string category;
  std::optional<std::string> note;
  bool recommended = false;
};
Json to_json(const Candidate& c);

constexpr std::size_t max_candidates = 1000;

// What `run` reports: "started" once with the ids it will visit, one "category" per visited id
// when complete, then "done" unless cancelled.
struct GlobalEvent {
  enum class Kind { started, category, done };
  Kind kind = Kind::done;
  std::vector<std::string> categories;  // started
  std::string id;                       // category
  std::vector<Candidate> candidates;    // category: largest first, at most max_candidates
  std::uint64_t totalBytes = 0;         // category: of the listed candidates
  bool truncated = false;               // category: more were found
};
// {"kind", then the kind's keys}; the command adds "scanId" and sorts the keys.
Json to_json(const GlobalEvent& e);

using EventSink = std::function<void(GlobalEvent)>;

// The ids `run` visits for a configuration: the table's rows it names, in table order, each
// once, then "custom" when it has rules.
std::vector<std::string> visit_order(const GlobalConfig& config);

// The whole scan on the calling thread, reporting to `sink` on that thread; sizes are measured on
// a TBB arena of `threads` threads. Nothing more is reported once `cancel` is set.
void run(const GlobalConfig& config, IndexCell& index, const Roots& roots, const Cancel& cancel,
         unsigned threads, const EventSink& sink);

// The candidates of one category's kept items, in their order, on the TBB arena of the caller;
// items that can no longer be read are left out. None when cancelled meanwhile.
std::optional<std::vector<Candidate>> measure(const std::vector<Triple>& triples, std::string_view category,
                                              IndexCell& index, const Roots& roots, const Cancel& cancel);

}  // namespace zembrol::global_cleanup
