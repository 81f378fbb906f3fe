// The read-back of a written archive by libzip, a reader independent of our writer.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <unordered_map>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "archive/compressor.hpp"
#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/os/files.hpp"

namespace zembrol::compressor {

namespace fs = std::filesystem;

namespace {

// `content` stays false for folders and links, which are matched by name only. Digest and size are
// set only for files that were read in full.
struct Found {
  bool content = false;
  Digest digest{};
  std::uint64_t size = 0;
};

std::string unreadable(std::string_view why) {
  return i18n::format(i18n::t("Relecture : archive illisible ({}).", "Verification: unreadable archive ({})."), {why});
}

std::string corrupted(std::string_view name, std::string_view why) {
  return i18n::format(i18n::t("Relecture : {} est corrompu ({}).", "Verification: {} is corrupted ({})."), {name, why});
}

std::string error_of(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// zip_discard frees the handle without writing anything back to the archive.
struct Archive {
  zip_t* z = nullptr;
  ~Archive() {
    if (z) zip_discard(z);
  }
};

struct File {
  zip_file_t* f = nullptr;
  ~File() {
    if (f) zip_fclose(f);
  }
};

bool is_link(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return false;
  // On a Unix-made entry, the top 16 bits of the external attributes hold the file mode, and
  // 0120000 is the link type.
  return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000) == 0120000;
}

}  // namespace

namespace {

struct Read {
  std::string name;
  Found found;
};

// One stretch of the archive's entries, read through a handle of its own.
struct Stretch {
  zip_uint64_t from = 0, to = 0;
  std::vector<Read> reads;
  std::optional<std::pair<zip_uint64_t, std::string>> error;  // the entry that failed, and why
};

// Reads the stretch's entries in order, each decompressed and hashed. `first_error` holds the
// lowest entry that failed anywhere: the stretch stops past it.
void read_stretch(zip_t* z, Stretch& s, Writer& guard, std::atomic<zip_uint64_t>& first_error) {
  std::string buffer(1048576, '\0');
  // Records this stretch's error, then lowers `first_error` to this index if it is lower. The weak
  // compare-exchange reloads `seen` on each failure until the stored value is no higher than
  // `index`.
  auto failed = [&](zip_uint64_t index, std::string why) {
    s.error.emplace(index, std::move(why));
    zip_uint64_t seen = first_error.load();
    while (index < seen && !first_error.compare_exchange_weak(seen, index)) {
    }
  };
  for (zip_uint64_t index = s.from; index < s.to; ++index) {
    // Once an earlier entry has failed elsewhere, the entries after it are not read, because only
    // the lowest failure is reported.
    if (index > first_error.load()) return;
    File f;
    f.f = zip_fopen_index(z, index, 0);
    if (!f.f) return failed(index, unreadable(zip_strerror(z)));
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_GUESS);
    if (!raw) return failed(index, unreadable(zip_strerror(z)));
    Read r{raw, {}};
    // Folders and links are still opened, which checks their headers, but they are recorded
    // without content.
    if (r.name.ends_with('/') || r.name.ends_with('\\') || is_link(z, index)) {
      s.reads.push_back(std::move(r));
      continue;
    }
    blake3::Hasher hasher;
    for (;;) {
      zip_int64_t n = zip_fread(f.f, buffer.data(), buffer.size());
      if (n < 0) return failed(index, corrupted(r.name, zip_file_strerror(f.f)));
      if (n == 0) break;
      hasher.update(buffer.data(), static_cast<std::size_t>(n));
      // Each chunk ticks the guard, so a cancel stops the read-back and progress is reported.
      // During verify no space check is made.
      if (Status t = guard.tick(static_cast<std::uint64_t>(n), r.name); !t) return failed(index, t.error());
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The uncompressed size from the central directory is kept so it can be compared with the
    // source size.
    if (zip_stat_index(z, index, 0, &st) != 0) return failed(index, unreadable(zip_strerror(z)));
    r.found = Found{true, hasher.finalize(), st.size};
    s.reads.push_back(std::move(r));
  }
}

// Stretches of about equal bytes, one per core at most.
std::vector<Stretch> stretches(zip_t* z, zip_uint64_t count) {
  std::vector<std::uint64_t> sizes(count);
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose stat fails counts as zero bytes when the work is split.
    sizes[i] = zip_stat_index(z, i, 0, &st) == 0 ? st.size : 0;
    total += sizes[i];
  }
  // One stretch per 64 MiB of uncompressed data, at least one, and at most the arena's
  // concurrency. For example, 200 MiB on 8 cores gives 3 stretches.
  const std::uint64_t parts = std::clamp<std::uint64_t>(total / (64 << 20), 1,
                                                         std::max(1, tbb::this_task_arena::max_concurrency()));
  std::vector<Stretch> out;
  Stretch s;
  std::uint64_t bytes = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    bytes += sizes[i];
    // A stretch closes when the running total reaches its share. With 200 MiB in 3 parts, the cuts
    // come at about 66 MiB and 133 MiB, and the last stretch takes all the remaining entries.
    if (out.size() + 1 < parts && bytes >= total / parts * (out.size() + 1)) {
      s.to = i + 1;
      out.push_back(std::move(s));
      s = Stretch{};
      s.from = i + 1;
    }
  }
  s.to = count;
  out.push_back(std::move(s));
  return out;
}

}  // namespace

Status verify(const fs::path& archive, const std::vector<Expected>& expected, Writer& guard) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os::error_text(errno));
  int code = 0;
  Archive a;
  // On success, the zip handle owns the descriptor. On failure, it is closed here.
  a.z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!a.z) {
    ::close(fd);
    return fail(unreadable(error_of(code)));
  }
  // A negative entry count is treated as an empty archive.
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(0, zip_get_num_entries(a.z, 0)));
  std::vector<Stretch> parts = stretches(a.z, count);
  std::atomic<zip_uint64_t> first_error{std::numeric_limits<zip_uint64_t>::max()};
  // Large archives are read back on every core, each stretch through a handle of its own.
  tbb::parallel_for(std::size_t(0), parts.size(), [&](std::size_t i) {
    // Stretch 0 reuses the handle already open. Each other stretch opens its own handle, so no
    // zip_t is used by two threads.
    if (i == 0) return read_stretch(a.z, parts[0], guard, first_error);
    Archive own;
    own.z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!own.z) {
      // A stretch that cannot open the archive reports the failure at its first entry, but does
      // not stop the other stretches.
      parts[i].error.emplace(parts[i].from, unreadable(error_of(code)));
      return;
    }
    read_stretch(own.z, parts[i], guard, first_error);
  });
  std::unordered_map<std::string, Found> found;
  for (auto& p : parts) {
    if (p.error) return fail(p.error->second);  // stretches are in entry order: the first is the lowest
    // If two entries share a name, the one read later replaces the earlier one.
    for (auto& r : p.reads) found.insert_or_assign(std::move(r.name), r.found);
  }
  // Every expected name must be present. Files must also have been read with a matching digest and
  // size. Entries in the archive that were not expected are not checked.
  for (const auto& e : expected) {
    auto it = found.find(e.name);
    if (it == found.end())
      return fail(i18n::format(i18n::t("Relecture : {} manque dans l'archive.", "Verification: {} is missing from the archive."),
                               {e.name}));
    if (!e.digest) continue;
    if (!it->second.content || it->second.digest != *e.digest || it->second.size != e.size)
      return fail(i18n::format(
          i18n::t("Relecture : {} ne correspond pas à l'original.", "Verification: {} does not match the original."),
          {e.name}));
  }
  return ok();
}

}  // namespace zembrol::compressor
