#pragma once
// The verified ZIP archive: the chosen items are listed into archive entries, written into a
// temporary file beside the archive's final place (small files compressed in parallel in memory,
// large ones streamed), read back in full by an independent reader (libzip) and compared by
// BLAKE3 with what was read from the sources; the sources are looked at once more for changes,
// and only then does the archive get its final name, which never replaces anything. Sources are
// only read. A failed job leaves neither an archive nor a temporary file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "archive/compression.hpp"
#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::compressor {

enum class Outcome { verified, partial, failed, skipped };
std::string_view outcome_name(Outcome o);

struct CompressedItem {
  std::string path;
  Outcome outcome = Outcome::skipped;
  std::optional<std::string> message;
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
  std::string fingerprint;
};

struct CompressReport {
  std::optional<std::string> archive;
  std::uint64_t archiveBytes = 0;
  std::vector<CompressedItem> items;
  std::uint64_t files = 0;
  std::uint64_t verifiedAllocated = 0;
  std::uint64_t saved = 0;
  bool cancelled = false;
};

Json to_json(const CompressedItem& i);
Json to_json(const CompressReport& r);

// One accepted path.
struct Item {
  std::filesystem::path path;
  std::string root_name;
  std::string fingerprint;
  std::vector<std::string> problems;
  std::uint64_t files = 0;
  std::uint64_t allocated = 0;
};

using Digest = std::array<std::uint8_t, 32>;

// One entry of the archive.
struct Entry {
  enum class Kind { file, folder, link };
  std::filesystem::path source;
  std::string name;
  std::size_t item = 0;
  Kind kind = Kind::file;
  std::uint64_t size = 0;   // files
  std::string target;       // links
  struct statx meta {};
  std::optional<Digest> digest;
};

// What the listing hands on: the refused paths as skipped items (in the given order), the
// accepted items and their entries sorted as they are written.
struct Listing {
  std::vector<CompressedItem> skipped;
  std::vector<Item> items;
  std::vector<Entry> entries;
};

// Checks every given path and lists the accepted ones without following links or entering
// another mount. `archive` is the archive's final path, its folder canonical.
Listing list(const std::vector<std::string>& paths, const std::filesystem::path& archive);

// The order in which entries are written: by item, then by name byte by byte (a shorter prefix
// first); stable.
void sort_entries(std::vector<Entry>& entries);

// ---------------------------------------------------------------------------------------------
// The guard every source byte passes through, writing or verifying: it looks at the cancel, checks
// the free space every 64 MiB while writing, and hands progress to the emitter.

enum class Phase { compress, verify };

// Thread-safe: the read-back ticks from several threads.
class Writer {
 public:
  Writer(std::filesystem::path folder, Cancel cancel, compression::Throttled& emit, std::uint64_t total,
         std::uint64_t reserve);
  Status tick(std::uint64_t bytes, std::string_view current);
  void start_verify();
  Phase phase() const { return phase_; }
  std::uint64_t total() const { return total_; }
  const Cancel& cancel() const { return cancel_; }

 private:
  std::filesystem::path folder_;
  Cancel cancel_;
  compression::Throttled& emit_;
  std::mutex lock_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t since_check_ = 0;
  std::uint64_t reserve_ = 0;
  Phase phase_ = Phase::compress;
};

inline constexpr std::uint64_t space_check_bytes = 67108864;

// "Disk full while writing the archive." when the text tells of a full disk, else "Cannot write
// the archive: {text}".
std::string write_error(std::string_view text);

// The free space kept on the destination: a fiftieth of the volume, between 512 MiB and 5 GiB;
// 512 MiB when the volume cannot be measured.
std::uint64_t reserve_for(std::optional<std::uint64_t> volume_total);

// The refusal when `expected` bytes plus the reserve do not fit in `available`; nothing otherwise.
std::optional<std::string> space_refusal(std::uint64_t expected, std::uint64_t available, std::uint64_t reserve);

// Moves the temporary file to `name` in `folder` without replacing anything: when the name has
// been taken meanwhile, the next numbered one is used. The final path, or the system's text.
Result<std::filesystem::path> publish(const std::filesystem::path& folder, std::string_view temporary,
                                      std::string_view name);

// One entry the verification must find: a folder or link by name only, a file also by content.
struct Expected {
  std::string name;
  std::optional<Digest> digest;
  std::uint64_t size = 0;
};

// Reads the archive back with libzip and compares it with the expected list.
Status verify(const std::filesystem::path& archive, const std::vector<Expected>& expected, Writer& guard);

// The whole job; an error only when the destination is unusable, the space test refuses or the
// final rename fails (item failures are in the report).
Result<CompressReport> compress(const std::vector<std::string>& paths, const std::string& target,
                                std::optional<std::uint64_t> expected, const Cancel& cancel,
                                compression::Throttled& emit);

// The journal entry of a job that produced a report.
Json journal_entry(const CompressReport& report);

}  // namespace zembrol::compressor
