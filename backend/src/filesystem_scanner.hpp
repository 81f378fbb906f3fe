#pragma once
// The parallel tree scanner and its in-memory result, the scan index.
#include <memory>
#include <shared_mutex>

namespace zembrol {

struct ScanIndex;

// The scan index behind its read-write lock; empty until a scan or the restorer fills it.
struct IndexCell {
  mutable std::shared_mutex lock;
  std::shared_ptr<ScanIndex> index;
};

}  // namespace zembrol
