// The compression estimate: the walk of the selection and the judgement of every file found.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/parallel_for_each.h>

#include "archive/compression.hpp"
#include "archive/source_file.hpp"
#include "platform/os/mounts.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::compression {

namespace fs = std::filesystem;

namespace {

// One family's extensions. `family_of` scans the table in this order, and the first list holding
// the extension wins.
struct FamilyList {
  Family family;
  std::vector<std::string_view> extensions;
};

// Built once on first use and then only read by the worker threads. Extensions are compared
// exactly, so callers pass the lower-cased text that `extension` gives.
const std::vector<FamilyList>& families() {
  static const std::vector<FamilyList> table = {
      {Family::text, {"cfg", "conf", "csv", "eml", "htm", "html", "ics", "ini", "json", "jsonl", "log", "mbox", "md",
                      "ndjson", "out", "sql", "srt", "svg", "toml", "tsv", "txt", "vcf", "vtt", "xml", "yaml", "yml"}},
      {Family::code, {"c", "cc", "cjs", "cpp", "cs", "css", "dart", "go", "h", "hpp", "ipynb", "java", "js", "jsx", "kt",
                      "lock", "lua", "m", "map", "mjs", "mm", "php", "pl", "py", "r", "rb", "rs", "scss", "sh", "swift",
                      "ts", "tsx", "vue"}},
      {Family::document, {"ai", "doc", "docx", "dwg", "epub", "fig", "indd", "key", "numbers", "odp", "ods", "odt",
                          "pages", "pdf", "ppt", "pptx", "psd", "rtf", "sketch", "xls", "xlsx", "xps"}},
      {Family::image, {"arw", "avif", "bmp", "cr2", "cr3", "dng", "exr", "gif", "hdr", "heic", "heif", "icns", "ico",
                       "jpeg", "jpg", "jxl", "nef", "orf", "png", "raf", "raw", "rw2", "tga", "tif", "tiff", "webp"}},
      {Family::audio, {"aac", "aif", "aiff", "caf", "flac", "m4a", "m4b", "mid", "midi", "mp3", "oga", "ogg", "opus",
                       "wav", "wma"}},
      {Family::video, {"3gp", "avi", "braw", "flv", "hevc", "m2ts", "m4v", "mkv", "mov", "mp4", "mts", "mxf", "r3d",
                       "vob", "webm", "wmv"}},
      {Family::archive, {"7z", "apk", "br", "bz2", "cab", "dmg", "gz", "img", "ipa", "iso", "jar", "lz4", "lzma", "msi",
                         "pkg", "rar", "tar", "tbz", "tgz", "txz", "whl", "xz", "zip", "zst"}},
      {Family::database, {"accdb", "bin", "dat", "db", "feather", "h5", "hdf5", "ldb", "mdb", "npy", "npz", "onnx",
                          "parquet", "pt", "realm", "sqlite", "sqlite3"}},
  };
  return table;
}

// Saturating subtraction: (100, 150) gives 0 rather than wrapping, so a family whose estimate
// exceeds its allocated size shows no saving.
std::uint64_t less_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// What one worker adds up; summed once every candidate is judged.
struct Totals {
  std::uint64_t unreadable = 0;
  std::uint64_t sampled = 0;
  Gain compressed;
  Gain incompressible;
  Gain in_place;
  std::map<Family, Gain> families;
};

}  // namespace

std::string_view family_name(Family f) {
  switch (f) {
    case Family::text: return "text";
    case Family::code: return "code";
    case Family::document: return "document";
    case Family::image: return "image";
    case Family::audio: return "audio";
    case Family::video: return "video";
    case Family::archive: return "archive";
    case Family::database: return "database";
    case Family::other: return "other";
  }
  // Reached only for a value outside the enumerators.
  return "other";
}

Family family_of(std::string_view ext) {
  // A name with no extension is "other" without scanning the table.
  if (ext.empty()) return Family::other;
  for (const auto& f : families())
    if (std::find(f.extensions.begin(), f.extensions.end(), ext) != f.extensions.end()) return f.family;
  return Family::other;
}

// Counts one file; `compressed` is its estimated size inside the archive, overhead included.
void Gain::add(std::uint64_t allocated_bytes, std::uint64_t compressed_bytes) {
  files += 1;
  allocated += allocated_bytes;
  compressed += compressed_bytes;
}

void Gain::add(const Gain& o) {
  files += o.files;
  allocated += o.allocated;
  compressed += o.compressed;
}

Json to_json(const Gain& g) {
  Json j = Json::object();
  j["files"] = g.files;
  j["allocated"] = g.allocated;
  j["compressed"] = g.compressed;
  return j;
}

Json to_json(const FamilyGain& g) {
  Json j = Json::object();
  j["family"] = family_name(g.family);
  j["files"] = g.files;
  j["allocated"] = g.allocated;
  j["compressed"] = g.compressed;
  j["saved"] = g.saved;
  return j;
}

Json to_json(const Skipped& s) {
  Json j = Json::object();
  j["compressed"] = to_json(s.compressed);
  j["incompressible"] = to_json(s.incompressible);
  j["cloudOnly"] = s.cloudOnly;
  j["protected"] = s.protected_;
  j["unreadable"] = s.unreadable;
  return j;
}

Json to_json(const Estimate& e) {
  Json j = Json::object();
  j["total"] = to_json(e.total);
  j["saved"] = e.saved;
  j["compressible"] = to_json(e.compressible);
  j["skipped"] = to_json(e.skipped);
  Json fams = Json::array();
  for (const auto& f : e.families) fams.push_back(to_json(f));
  j["families"] = std::move(fams);
  j["sampled"] = e.sampled;
  j["inPlace"] = to_json(e.inPlace);
  j["inPlaceSaved"] = e.inPlaceSaved;
  j["cancelled"] = e.cancelled;
  return j;
}

// Example: size 1000 and ratio 0.4321 give 432.1, rounded up to 433. `!(v > 0)` maps zero,
// negative values and NaN to 0.
std::uint64_t scaled(std::uint64_t size, double ratio) {
  double v = std::ceil(static_cast<double>(size) * ratio);
  if (!(v > 0)) return 0;
  // The constant rounds to 2^64 as a double, and converting a value at or above it would be
  // undefined, so it saturates.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Adds a seventh and rounds up to whole 4096-byte blocks. Example: c = 10000 gives 10000 + 1428 =
// 11428, then 12288. c = 0 gives 0.
std::uint64_t in_place_size(std::uint64_t c) {
  std::uint64_t est = c + c / 7;
  return (est + 4095) / 4096 * 4096;
}

// Each worker tallies into its own `Totals` through `combinable`, so no lock is needed. `done` is
// shared only for progress, and the `Throttled` emitter drops most of those events. The totals are
// merged once the parallel loop returns.
Estimate evaluate(Collected collected, const Cancel& cancel, Throttled& emit) {
  const auto& list = collected.candidates;
  const std::uint64_t total = list.size();
  std::atomic<std::uint64_t> done{0};
  tbb::combinable<Totals> parts;

  auto judge = [&](const Candidate& c) {
    // A cancelled candidate is counted nowhere and does not advance progress.
    if (cancel.is_set()) return;
    Totals& t = parts.local();
    const std::string ext = extension(c.path);
    const std::uint64_t over = overhead(c.name_length);
    // Called at once, so each early return still reaches the progress step below.
    [&] {
      // An empty file adds only its headers to the archive.
      if (c.size == 0) {
        t.incompressible.add(c.allocated, over);
        return;
      }
      // A compressed-format extension counts as stored at full size, and the file is not read.
      if (is_compressed_extension_text(ext)) {
        t.compressed.add(c.allocated, c.size + over);
        return;
      }
      Sample s = sample(c.path, c.size);
      if (s.kind == Sample::Kind::error) {
        // Such files are left out of every total.
        t.unreadable += 1;
        return;
      }
      if (s.kind == Sample::Kind::compressed) {
        // The sampled bytes are the whole file when it was read whole, otherwise the first
        // 32768-byte chunk, the only one tested for a signature.
        t.sampled += c.size <= whole_sample_bytes ? c.size : chunk_bytes;
        t.compressed.add(c.allocated, c.size + over);
        return;
      }
      t.sampled += s.sampled;
      const double r = s.ratio();
      // Only for files the file system stores plainly. Files under 91 bytes are estimated even
      // above the threshold. Example: size 10000 at ratio 0.5 gives 5000, then 8192 on disk, below
      // 10000, so it counts.
      if (c.uncompressed && (c.size < 91 || r <= threshold)) {
        std::uint64_t est = in_place_size(scaled(c.size, r));
        if (est < c.allocated) t.in_place.add(c.allocated, est);
      }
      // A ratio of exactly 0.97 still goes to its family. The family's estimate is the scaled size
      // plus the headers.
      if (r > threshold) t.incompressible.add(c.allocated, c.size + over);
      else t.families[family_of(ext)].add(c.allocated, scaled(c.size, r) + over);
    }();
    // `fetch_add` returns the previous count, so `n` is this file's number. Threads may emit
    // numbers out of order.
    std::uint64_t n = done.fetch_add(1) + 1;
    emit(progress("estimate", n, total, ""));
  };
  tbb::parallel_for_each(list.begin(), list.end(), judge);

  Totals sum;
  parts.combine_each([&](const Totals& t) {
    sum.unreadable += t.unreadable;
    sum.sampled += t.sampled;
    sum.compressed.add(t.compressed);
    sum.incompressible.add(t.incompressible);
    sum.in_place.add(t.in_place);
    for (const auto& [f, g] : t.families) sum.families[f].add(g);
  });

  Estimate e;
  // Read after the loop, so a cancel that came after the last file was judged still marks the
  // estimate cancelled.
  e.cancelled = cancel.is_set();
  e.sampled = sum.sampled;
  e.skipped.compressed = sum.compressed;
  e.skipped.incompressible = sum.incompressible;
  e.skipped.cloudOnly = collected.cloudOnly;
  e.skipped.protected_ = std::move(collected.protected_);
  // Adds the walk's unreadable entries to the files whose sample failed.
  e.skipped.unreadable = collected.unreadable + sum.unreadable;
  for (const auto& [f, g] : sum.families) {
    FamilyGain fg{f, g.files, g.allocated, g.compressed, less_or_zero(g.allocated, g.compressed)};
    e.families.push_back(fg);
    e.compressible.add(g);
  }
  // Largest saving first. The sort is stable, so ties keep enum order.
  std::stable_sort(e.families.begin(), e.families.end(),
                   [](const FamilyGain& a, const FamilyGain& b) { return a.saved > b.saved; });
  // The total holds every judged file. Unreadable, cloud-only and protected entries are outside
  // it.
  e.total = e.compressible;
  e.total.add(e.skipped.compressed);
  e.total.add(e.skipped.incompressible);
  e.saved = less_or_zero(e.total.allocated, e.total.compressed);
  e.inPlace = sum.in_place;
  e.inPlaceSaved = less_or_zero(e.inPlace.allocated, e.inPlace.compressed);
  return e;
}

namespace {

// Example: "/a/b//" becomes "/a/b". A lone "/" is kept.
std::string trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Examples: "/a/b" gives "/a", "/a" gives "/", and "/" or a name without a slash gives "".
std::string parent_text(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos || p == "/") return {};
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// UTF-8 bytes of the path relative to the chosen item's parent folder (the whole path when the
// item has none).
std::uint64_t name_length(const std::string& path, const std::string& base) {
  // Example: base "/a" and path "/a/b/c.txt" give 10 − 2 − 1 = 7, the length of "b/c.txt". With
  // base "/" the separator is already counted.
  if (base.empty()) return path.size();
  // A path outside the base, or not longer than it, gets a fixed 64.
  if (!os::path_within(path, base) || path.size() <= base.size()) return 64;
  return path.size() - base.size() - (base.back() == '/' ? 0 : 1);
}

// One per chosen root. `out` and `seen` are shared by all roots, while `base` is this root's
// parent folder.
struct Collector {
  Collected& out;
  std::set<platform::NodeId>& seen;
  std::string base;

  void file(const std::string& path, const struct statx& m) {
    if (!S_ISREG(m.stx_mode)) {
      // A FIFO, socket or device has no content an archive could hold.
      out.unreadable += 1;
      return;
    }
    // Keyed by node, so hard links and a file reached through two chosen roots count once. The
    // first path seen is kept.
    if (!seen.insert(platform::node_id(path)).second) return;
    const auto a = source_file::attributes_of(m);
    Candidate c;
    c.path = path;
    c.size = m.stx_size;
    // For compressed or sparse files, stx_blocks counts 512-byte units: 16 blocks give 8192 bytes.
    // Other files count their length.
    c.allocated = (a.compressed || a.sparse) ? m.stx_blocks * 512 : m.stx_size;
    c.name_length = name_length(path, base);
    c.uncompressed = !a.compressed && !a.sparse;
    out.candidates.push_back(std::move(c));
  }

  bool protect(const std::string& path) {
    if (!is_protected(path)) return false;
    // Records the lossy UTF-8 form of the path.
    out.protected_.push_back(os::utf8_lossy(path));
    return true;
  }
};

}  // namespace

Collected collect(const std::vector<fs::path>& paths, const Cancel& cancel) {
  Collected out;
  std::set<platform::NodeId> seen;
  // The last chosen path first, as a stack of the selection would take them.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    // Checked once per root; the walk also gets `cancel`, so it can stop inside a root.
    if (cancel.is_set()) break;
    // Trimmed first, so `parent_text` finds the real parent rather than the root itself.
    const std::string root = trimmed(it->native());
    Collector c{out, seen, parent_text(root)};
    struct statx m;
    if (!source_file::read_meta(root, m)) {
      out.unreadable += 1;
      continue;
    }
    // A link chosen directly is skipped and counted nowhere.
    if (S_ISLNK(m.stx_mode)) continue;
    if (!S_ISDIR(m.stx_mode)) {
      c.file(root, m);
      continue;
    }
    if (c.protect(root)) continue;
    tree_walk::Options options;
    options.cancel = &cancel;
    auto outcome = tree_walk::each(root, options, [&](tree_walk::Folder& f, const tree_walk::Entry& e) {
      // Links and mount points are skipped without being counted.
      if (e.kind == tree_walk::Kind::link || e.mount) return tree_walk::Step::skip;
      const std::string path = f.child(e.name);
      // A protected folder is recorded and not entered.
      if (e.kind == tree_walk::Kind::folder) return c.protect(path) ? tree_walk::Step::skip : tree_walk::Step::enter;
      c.file(path, e.meta);
      return tree_walk::Step::enter;
    });
    // Folders that could not be listed and entries whose metadata could not be read.
    out.unreadable += outcome.denied + (outcome.root_error ? 1 : 0);
  }
  return out;
}

// A cancel during the walk leaves `evaluate` judging nothing and reporting `cancelled`.
Estimate estimate(const std::vector<fs::path>& paths, const Cancel& cancel, Throttled& emit) {
  return evaluate(collect(paths, cancel), cancel, emit);
}

}  // namespace zembrol::compression
