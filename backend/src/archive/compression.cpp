/*
 * Decides whether a file is worth compressing and reports progress for that work. A file can be
 * judged by its extension against fixed lists, by known leading byte signatures, or by deflating
 * samples of its content and comparing the ratio with a threshold in Sample::worth. sample reads a
 * small file whole and a large one as eight evenly spaced chunks; a recognised signature ends the
 * sampling without deflating. Throttled wraps progress JSON with the operation id and forwards it
 * at most once per 100 ms, serialising callers with a mutex.
 */
#include "archive/compression.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/deflate.hpp"
#include "archive/source_file.hpp"
#include "scan/filesystem_scanner.hpp"

namespace zembrol::compression {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 74> compressed_extensions = {
    "jpg",  "jpeg", "heic", "heif", "png",  "gif",  "webp",   "avif",    "jxl",  "mp4",   "m4v",     "mov",
    "mkv",  "webm", "avi",  "wmv",  "flv",  "3gp",  "hevc",   "mp3",     "m4a",  "aac",   "ogg",     "oga",
    "opus", "flac", "wma",  "m4b",  "zip",  "gz",   "tgz",    "bz2",     "tbz",  "xz",    "txz",     "zst",
    "lz4",  "lzma", "7z",   "rar",  "cab",  "br",   "dmg",    "pkg",     "msi",  "msix",  "appx",    "jar",
    "war",  "apk",  "aab",  "ipa",  "xpi",  "crx",  "whl",    "nupkg",   "vsix", "docx",  "xlsx",    "pptx",
    "odt",  "ods",  "odp",  "pages", "numbers", "key", "epub", "xps", "woff", "woff2", "sketch", "fig",
    "kra",  "procreate"};

// Extensions that is_protected reports.
constexpr std::array<std::string_view, 13> package_extensions = {
    "app",       "xpc",          "kext",         "appex",        "bundle",         "plugin", "tvlibrary",
    "aplibrary", "fcpbundle", "framework", "photolibrary", "musiclibrary", "photoslibrary"};

struct Signature {
  std::string_view bytes;
  std::size_t at = 0;
};

// Each pattern matches only when the buffer holds every byte it tests. The two last formats are
// recognised by bytes further in (ISO base media's "ftyp" box, a RIFF of type WEBP).
bool matches(std::string_view buf, std::string_view pattern, std::size_t at = 0) {
  return buf.size() >= at + pattern.size() && buf.substr(at, pattern.size()) == pattern;
}

constexpr std::array<std::string_view, 20> plain_signatures = {
    std::string_view("PK\x03\x04", 4),
    std::string_view("\x1f\x8b", 2),
    std::string_view("\xff\xd8\xff", 3),
    std::string_view("\x89PNG", 4),
    std::string_view("GIF8", 4),
    std::string_view("7z\xbc\xaf\x27\x1c", 6),
    std::string_view("\xfd" "7zXZ\x00", 6),
    std::string_view("\x28\xb5\x2f\xfd", 4),
    std::string_view("BZh", 3),
    std::string_view("Rar!", 4),
    std::string_view("OggS", 4),
    std::string_view("fLaC", 4),
    std::string_view("ID3", 3),
    std::string_view("\x04\x22\x4d\x18", 4),
    std::string_view("MSCF", 4),
    std::string_view("\x1a\x45\xdf\xa3", 4),
    std::string_view("wOFF", 4),
    std::string_view("wOF2", 4),
    std::string_view("xar!", 4),
    std::string_view("koly", 4),
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  // An empty extension never matches, even against a list entry.
  return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

std::string extension(const fs::path& path) { return filesystem_scanner::extension_of(path.native()); }

bool is_protected(const fs::path& path) { return listed(package_extensions, extension(path)); }

bool is_compressed_extension_text(std::string_view ext) { return listed(compressed_extensions, ext); }

bool is_compressed_extension(const fs::path& path) { return is_compressed_extension_text(extension(path)); }

bool compressed_magic(std::string_view buf) {
  for (auto sig : plain_signatures)
    if (matches(buf, sig)) return true;
  // Bytes 4 to 7 are checked for "ftyp", and "WEBP" must follow "RIFF" at offset 8.
  if (matches(buf, "ftyp", 4)) return true;
  return matches(buf, "RIFF") && matches(buf, "WEBP", 8);
}

std::uint64_t deflated(std::string_view bytes) { return deflate::length(bytes); }

// Only a measured sample can be worth compressing. A sample found compressed, or one that failed,
// never is.
bool Sample::worth() const { return kind == Kind::measured && ratio() <= threshold; }

double Sample::ratio() const {
  // 1.0 means no gain. It is returned for anything not measured and for a sample of zero bytes.
  if (kind != Kind::measured || sampled == 0) return 1.0;
  return static_cast<double>(deflated) / static_cast<double>(sampled);
}

Sample sample(const fs::path& path, std::uint64_t size) {
  Sample out;
  int err = 0;
  os::Fd fd = source_file::open_source(path, err);
  if (!fd) return out;
  // A file up to whole_sample_bytes is read in one piece. A short read returns the untouched
  // default Sample.
  if (size <= whole_sample_bytes) {
    std::string buf(size, '\0');
    if (source_file::read_at(fd.get(), 0, buf.data(), buf.size()) != static_cast<long long>(size)) return out;
    if (compressed_magic(buf)) {
      out.kind = Sample::Kind::compressed;
      return out;
    }
    out.kind = Sample::Kind::measured;
    out.sampled = size;
    out.deflated = deflated(buf);
    return out;
  }
  // Spreads eight chunks from offset 0 to 7 * step. With size = chunk_bytes + 700, step is 100,
  // the offsets are 0 to 700, and the last chunk ends at the file's end. Truncation can leave up
  // to 6 bytes at the very end unread.
  const std::uint64_t step = (size - chunk_bytes) / 7;
  std::string chunk(chunk_bytes, '\0');
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    if (source_file::read_at(fd.get(), i * step, chunk.data(), chunk.size()) != static_cast<long long>(chunk_bytes))
      return out;
    // Only the first chunk is tested for a signature, because signatures sit at the file's start.
    if (i == 0 && compressed_magic(chunk)) {
      out.kind = Sample::Kind::compressed;
      return out;
    }
    sum += deflated(chunk);
  }
  out.kind = Sample::Kind::measured;
  out.sampled = 8 * chunk_bytes;
  out.deflated = sum;
  return out;
}

std::optional<double> ratio(const fs::path& path, std::uint64_t size) {
  Sample s = sample(path, size);
  if (s.kind == Sample::Kind::error) return std::nullopt;
  return s.ratio();
}

bool Throttle::pass(Clock::time_point now) {
  // Fewer than 100 ms since the last accepted call rejects the call, and a rejected call leaves
  // last_ unchanged.
  if (now - last_ < std::chrono::milliseconds(100)) return false;
  last_ = now;
  return true;
}

Throttled::Throttled(Emit emit, std::uint64_t op_id) : emit_(std::move(emit)), op_id_(op_id) {}

void Throttled::operator()(const Json& progress) {
  // The mutex makes the throttle check and the emit a single step across threads. Exceptions from
  // emit are swallowed, so a failing listener cannot break the operation that reports progress.
  std::lock_guard lock(lock_);
  if (!throttle_.pass()) return;
  Json payload = Json::object();
  payload["kind"] = "progress";
  payload["opId"] = op_id_;
  payload["progress"] = sorted(progress);
  try {
    emit_(payload);
  } catch (...) {
  }
}

Json progress(std::string_view phase, std::uint64_t done, std::uint64_t total, std::string_view current) {
  Json j = Json::object();
  j["phase"] = phase;
  j["doneBytes"] = done;
  j["totalBytes"] = total;
  j["current"] = current;
  return j;
}

}  // namespace zembrol::compression
