#pragma once
// The duplicate finder: files of identical content under one folder, narrowed in three stages
// that each read more of the remaining files (equal size, equal hash of the first and last
// 64 KiB, equal hash of the whole content), and for each set the copy to keep.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "scan/risk_classifier.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::duplicate_finder {

using Digest = std::array<std::uint8_t, 32>;

// One distinct file found by the walk.
struct Candidate {
  std::string path;
  std::uint64_t size = 0;       // logical length
  std::uint64_t allocated = 0;  // bytes on disk
  std::int64_t modified = 0;    // seconds since the Unix epoch, 0 before it
};

// One set of identical files. `files` holds those still readable, the kept one first.
struct Group {
  std::string hash;  // first 16 hex digits of the kept file's BLAKE3
  std::uint64_t size = 0;
  std::vector<Entry> files;
  std::string keep;
  std::uint64_t wasted = 0;  // bytes on disk of every copy but the kept one
};

struct Progress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct Finished {
  std::vector<Group> groups;
  std::uint64_t wasted_bytes = 0;
  std::uint64_t files_compared = 0;
  bool truncated = false;
};

using DupEvent = std::variant<Progress, Finished>;
using Emit = std::function<void(const DupEvent&)>;

// The event as a generic object, `kind` included; the caller adds `scanId` and sorts the keys.
Json to_json(const DupEvent& event);

inline constexpr std::size_t max_groups = 2000;
inline constexpr std::uint64_t quick_block = 65536;

// The job: searches on a private pool sized for the root's disk and emits progress, then `done`
// unless the token reported cancelled.
void run(const std::filesystem::path& root, std::uint64_t min_size, const Cancel& cancel, const Roots& roots,
         const Emit& emit);

struct Found {
  std::vector<Group> groups;  // largest `wasted` first
  std::uint64_t files = 0;    // distinct files the walk found
};

// Nothing when the token reported cancelled at any stage.
std::optional<Found> search(const std::filesystem::path& root, std::uint64_t min_size, const Roots& roots,
                            const Cancel& cancel, const Emit& emit);

// BLAKE3 of the first min(size, 64 KiB) bytes, followed, for files above 128 KiB, by the last
// 64 KiB. Nothing when the file cannot be opened or is shorter than `size` says.
std::optional<Digest> quick_hash(const std::filesystem::path& path, std::uint64_t size);

// BLAKE3 of the whole content read in 1 MiB blocks, the token checked before each block and the
// bytes read added to `counter`. Nothing on a read failure or a cancel.
std::optional<Digest> full_hash(const std::filesystem::path& path, const Cancel& cancel,
                                std::atomic<std::uint64_t>& counter);

// The group of files found identical with full hash `key`, in keep order: fewest penalty points,
// then oldest, then shortest path. Nothing when the kept file no longer hashes to `key`, cannot
// be read, or the token reports cancelled.
std::optional<Group> build_group(const std::vector<const Candidate*>& members, const Digest& key, const Roots& roots,
                                 const Cancel& cancel);

// Penalty points of a path as the copy to keep (0 to 17, lower keeps).
std::uint32_t keep_score(const std::filesystem::path& path, const Roots& roots);

}  // namespace zembrol::duplicate_finder
