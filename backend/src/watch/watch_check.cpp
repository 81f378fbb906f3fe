#include "watch/watch_check.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "cleanup/trash_manager.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::watch {

bool qualifies(const global_cleanup::Candidate& c) {
  return c.recommended && c.entry.risk.level == RiskLevel::cache && !c.entry.risk.cloud;
}

bool low_disk(std::uint64_t total, std::uint64_t available) {
  return total != 0 && static_cast<double>(total) * 0.1 > static_cast<double>(available);
}

std::optional<WatchReport> check(IndexCell& index, const Roots& roots, const Cancel& cancel,
                                 const std::function<std::uint64_t()>& clock) {
  std::mutex items_lock;
  std::vector<WatchItem> items;
  auto on_event = [&](global_cleanup::GlobalEvent e) {
    if (e.kind != global_cleanup::GlobalEvent::Kind::category) return;
    std::lock_guard lock(items_lock);
    for (auto& c : e.candidates) {
      if (!qualifies(c)) continue;
      items.push_back(WatchItem{c.entry.path, c.entry.fingerprint, c.entry.name, c.entry.allocated.value_or(0), e.id});
    }
  };
  const GlobalConfig config = GlobalConfig::preset("quick");

  // Two threads of their own, both lowered as they start: one collects and measures the caches,
  // the other measures the Trash meanwhile. The collection's arena holds one thread, so no worker
  // of the shared pool (whose priority could not be raised back) ever takes part.
  const platform::PoolSpec pool = platform::quiet_pool(2);
  std::optional<std::uint64_t> trash_bytes;
  auto collect = [&] {
    pool.on_start();
    global_cleanup::run(config, index, roots, cancel, 1, on_event);
  };
  auto measure_trash = [&] {
    pool.on_start();
    trash_bytes = trash_manager::info().bytes;
  };
  try {
    std::thread trash(measure_trash);
    try {
      std::thread collector(collect);
      collector.join();
    } catch (const std::system_error&) {
      global_cleanup::run(config, index, roots, cancel, platform::work_threads(), on_event);
    }
    trash.join();
  } catch (const std::system_error&) {
    global_cleanup::run(config, index, roots, cancel, platform::work_threads(), on_event);
    trash_bytes = trash_manager::info().bytes;
  }

  if (cancel.is_set()) return std::nullopt;

  WatchReport report;
  report.items = std::move(items);
  std::erase_if(report.items, [](const WatchItem& i) { return i.allocated == 0; });
  std::stable_sort(report.items.begin(), report.items.end(),
                   [](const WatchItem& a, const WatchItem& b) { return a.allocated > b.allocated; });
  if (auto space = platform::disk_space(platform::system_volume())) {
    Disk disk{space->total, space->total > space->available ? space->total - space->available : 0,
                                space->available};
    report.disk = storage_analyzer::to_json(disk);
    report.lowDisk = low_disk(space->total, space->available);
  }
  report.checkedUnix = clock();
  for (const auto& i : report.items) report.totalBytes += i.allocated;
  report.trashBytes = trash_bytes;
  return report;
}

}  // namespace zembrol::watch
