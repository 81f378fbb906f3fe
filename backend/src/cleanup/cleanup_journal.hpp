#pragma once
// The history of a cleanup run, written as the run goes: the run's items before the first
// removal, each item once it is handled, the finished entry at the end. A run that never reached
// its end (the process was killed, the machine went down) is completed at the next start from
// what it wrote and from what the disk and the Trash show, so every item it moved can be found
// and put back.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/cleanup_engine.hpp"
#include "core/history_manager.hpp"

namespace zembrol::cleanup_journal {

// The history entry of a run: keys in byte order, `freeBefore` and `freeAfter` left out.
Json entry(const cleanup_engine::Report& report);

class Run {
 public:
  // Writes the run's first line (nothing for an empty run, which is not journaled at all).
  Run(const History& history, cleanup_engine::Action action, const std::vector<cleanup_engine::Item>& items);

  // Why the journal could not be started (its folder or file cannot be written), if so.
  const std::optional<std::string>& start_error() const { return start_error_; }

  void record(std::size_t index, const cleanup_engine::ItemResult& result);

  // Journals the finished run (`automatic`: a run of the background watch, marked "auto"); the
  // sentence for the interface when its entry could not be written.
  std::optional<std::string> finish(const cleanup_engine::Report& report, bool automatic = false);

 private:
  const History* history_;
  bool empty_;
  PendingEntry pending_;
  std::optional<std::string> start_error_;
};

// Completes, at start, every run that a process stopped before its end; the number completed.
std::size_t complete_unfinished(const History& history, const Roots& roots);

}  // namespace zembrol::cleanup_journal
