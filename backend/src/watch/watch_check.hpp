#pragma once
// The measuring half of the background watch: the global cleanup's quick preset on two quiet
// threads, kept to what is safe to remove without asking, with the Trash and the system volume.
// It changes nothing on disk.
#include <functional>
#include <optional>

#include "cleanup/global_scan.hpp"
#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "watch/watch.hpp"

namespace zembrol::watch {

// A candidate goes into the report when it is recommended, of the cache level and not in a cloud
// folder.
bool qualifies(const global_cleanup::Candidate& c);

// Less than a tenth of the volume is free.
bool low_disk(std::uint64_t total, std::uint64_t available);

// The report, or nothing when `cancel` is set by the end of the collection. `clock` gives its
// checkedUnix.
std::optional<WatchReport> check(IndexCell& index, const Roots& roots, const Cancel& cancel,
                                 const std::function<std::uint64_t()>& clock = unix_seconds);

}  // namespace zembrol::watch
