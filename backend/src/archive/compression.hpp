#pragma once
// What the three compression jobs (the estimate, the verified ZIP archive and in-place
// compression) share: the tests that tell a compressible file from an already compressed or
// incompressible one, the `compression` event's progress emitter, and the estimate itself.
//
// The tests are pure functions of a path or a buffer (only `sample` reads the file) and run on
// many worker threads at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"

namespace zembrol::compression {

// A file whose DEFLATE output is above this share of its sampled bytes is not worth compressing;
// exactly 0.97 still is.
inline constexpr double threshold = 0.97;

// Files up to this size are read whole to be judged; larger ones by eight spread chunks.
inline constexpr std::uint64_t whole_sample_bytes = 262144;
inline constexpr std::uint64_t chunk_bytes = 32768;

// The lower-cased text after the last dot of the final name; "" when there is none (no dot, or
// the only dot starts the name as in .profile) and for a name ending in a dot.
std::string extension(const std::filesystem::path& path);
// An application bundle, plug-in or media library folder by its extension ("app", "photoslibrary").
bool is_protected(const std::filesystem::path& path);
// One of the 74 compressed formats ("jpg", "zip", "docx", ...), judged without reading.
bool is_compressed_extension(const std::filesystem::path& path);
bool is_compressed_extension_text(std::string_view extension);
// One of the 22 signatures of compressed formats at the start of the buffer.
bool compressed_magic(std::string_view bytes);

struct Sample {
  enum class Kind { error, compressed, measured };
  Kind kind = Kind::error;
  std::uint64_t sampled = 0;   // measured only
  std::uint64_t deflated = 0;  // measured only

  bool worth() const;  // measured with a ratio at or below the threshold
  double ratio() const;  // deflated ÷ sampled; 1.0 when nothing was sampled or not measured
};

// Judges a file by at most 256 KiB of it. `size` is its length as the caller last saw it; a file
// that has become shorter since is an error (a short read). Only the first chunk is tested for a
// signature.
Sample sample(const std::filesystem::path& path, std::uint64_t size);

// Length of the raw DEFLATE stream (no zlib or gzip framing) at level 6 of the buffer, finished.
std::uint64_t deflated(std::string_view bytes);

// sample's quotient: none on a read error, 1.0 for a compressed or empty sample.
std::optional<double> ratio(const std::filesystem::path& path, std::uint64_t size);

// Lets one call through every 100 ms; the first always passes. Not thread-safe by itself.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Throttle(Clock::time_point start = Clock::now()) : last_(start - std::chrono::seconds(1)) {}
  // True, and `now` becomes the last instant let through, when 100 ms have passed since it.
  bool pass(Clock::time_point now = Clock::now());

 private:
  Clock::time_point last_;
};

// A job's progress emitter: each call either sends {opId, kind: "progress", progress} (keys in
// byte order) through `emit` or drops the object. Progress inside the 100 ms window is dropped,
// never delayed. Shared by all threads of one job; the lock is held while the event is sent, so
// no two progress events of the job are less than 100 ms apart.
class Throttled {
 public:
  using Emit = std::function<void(const Json& payload)>;
  Throttled(Emit emit, std::uint64_t op_id);
  void operator()(const Json& progress);
  std::uint64_t op_id() const { return op_id_; }

 private:
  Emit emit_;
  std::uint64_t op_id_;
  std::mutex lock_;
  Throttle throttle_;
};

// {phase, doneBytes, totalBytes, current}; keys in byte order once sorted.
Json progress(std::string_view phase, std::uint64_t done, std::uint64_t total, std::string_view current);

// ---------------------------------------------------------------------------------------------
// The estimate: how large a ZIP archive of a selection would be, what it saves per family of file
// types, what is not worth compressing, and what in-place compression would save. Reads only.

enum class Family { text, code, document, image, audio, video, archive, database, other };
std::string_view family_name(Family f);
Family family_of(std::string_view extension);

struct Gain {
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
  std::uint64_t compressed = 0;
  void add(std::uint64_t allocated_bytes, std::uint64_t compressed_bytes);
  void add(const Gain& other);
};

struct FamilyGain {
  Family family = Family::other;
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
  std::uint64_t compressed = 0;
  std::uint64_t saved = 0;
};

struct Skipped {
  Gain compressed;
  Gain incompressible;
  std::uint64_t cloudOnly = 0;
  std::vector<std::string> protected_;  // JSON key "protected"
  std::uint64_t unreadable = 0;
};

struct Estimate {
  Gain total;
  std::uint64_t saved = 0;
  Gain compressible;
  Skipped skipped;
  std::vector<FamilyGain> families;
  std::uint64_t sampled = 0;
  Gain inPlace;
  std::uint64_t inPlaceSaved = 0;
  bool cancelled = false;
};

Json to_json(const Gain& g);
Json to_json(const FamilyGain& g);
Json to_json(const Skipped& s);
Json to_json(const Estimate& e);

// One file the walk found.
struct Candidate {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
  std::uint64_t name_length = 0;  // UTF-8 bytes of its name inside an archive of the selection
  bool uncompressed = true;       // stored neither compressed nor sparse by the file system
};

// Bytes an entry adds to an archive beyond its data: its headers, with its name twice.
inline std::uint64_t overhead(std::uint64_t name_length) { return 2 * name_length + 104; }

// The estimated on-disk size of a file that in-place compression shrinks to `c` bytes.
std::uint64_t in_place_size(std::uint64_t c);
// ⌈size × ratio⌉, saturated to the 64-bit range.
std::uint64_t scaled(std::uint64_t size, double ratio);

// What the walk gathers: the candidates and what it counted itself.
struct Collected {
  std::vector<Candidate> candidates;
  std::vector<std::string> protected_;
  std::uint64_t cloudOnly = 0;
  std::uint64_t unreadable = 0;
};

// Walks the selection: no link followed and no mount entered, package folders listed and not
// entered, a file reached twice counted once. Stops at the first look at `cancel` that reports
// it, keeping what was found.
Collected collect(const std::vector<std::filesystem::path>& paths, const Cancel& cancel);

// Judges every candidate on the process-wide worker pool and sums the result. Progress counts
// files; a superseded job skips the candidates not yet judged and reports `cancelled`.
Estimate evaluate(Collected collected, const Cancel& cancel, Throttled& emit);

Estimate estimate(const std::vector<std::filesystem::path>& paths, const Cancel& cancel, Throttled& emit);

}  // namespace zembrol::compression
