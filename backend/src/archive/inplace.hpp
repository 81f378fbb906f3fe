#pragma once
// In-place compression: chosen files take less room on disk without being moved, renamed or
// copied. Here the file system compresses them (btrfs, zstd); each file is hashed before and
// read back from the device after, and the compression is undone at once when the read-back
// differs or nothing was saved. Other file systems answer that they do not support it and
// nothing changes. Nothing is deleted and no file is created.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archive/compression.hpp"
#include "core/cancel.hpp"
#include "core/json_io.hpp"

namespace zembrol::inplace {

struct InPlaceItem {
  std::string path;
  std::uint64_t files = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> errors;  // the first three failures
};

struct Skipped {
  std::uint64_t already = 0;
  std::uint64_t incompressible = 0;
  std::uint64_t linked = 0;  // links are passed over without a count
  std::uint64_t recent = 0;
  std::uint64_t locked = 0;
  std::uint64_t cloudOnly = 0;
  std::vector<std::string> protected_;
};

struct InPlaceReport {
  std::vector<InPlaceItem> items;
  std::uint64_t files = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t saved = 0;
  std::uint64_t failed = 0;
  Skipped skipped;
  bool cancelled = false;
};

Json to_json(const InPlaceItem& i);
Json to_json(const Skipped& s);
Json to_json(const InPlaceReport& r);
Json journal_entry(const InPlaceReport& r);

// One eligible file found by the walk.
struct Job {
  struct statx meta {};
  std::filesystem::path path;
  std::size_t item = 0;
};

struct Outcome {
  enum class Kind { compressed, incompressible, already, locked, cancelled, failed };
  Kind kind = Kind::failed;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::string message;
};

// Files at most this large go to the file system without a sample first.
inline constexpr std::uint64_t unsampled_bytes = 65536;
// A file written less than this many whole seconds before the job is left alone.
inline constexpr std::uint64_t recent_seconds = 120;

InPlaceReport compress(const std::vector<std::string>& paths, const Cancel& cancel, compression::Throttled& emit);

// The file system's part for one file (the platform layer).
Outcome compress_file(const std::filesystem::path& path, const Job& job, const Cancel& cancel);

struct Hashed {
  enum class Kind { done, cancelled, error };
  Kind kind = Kind::error;
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t bytes = 0;
  std::string error;
};
// BLAKE3 of the whole file, 1 MiB at a time, looking at the cancel before each read.
Hashed hash_file(const std::filesystem::path& path, const Cancel& cancel);

// "ce disque ne permet pas la compression sur place (btrfs requis)" / "... (btrfs required)".
std::string unsupported_text();

}  // namespace zembrol::inplace
