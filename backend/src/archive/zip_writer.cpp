/*
 * Builds a ZIP archive into a write buffer over one descriptor, appending each entry's local
 * header and data at the current end and keeping a Central record for it. A streamed entry's
 * header goes out first with zero CRC and sizes. Its input is hashed and compressed in parallel
 * waves of 1 MiB pieces, and finish_file patches the header in place once the totals are known.
 * Folders, links and Prepared data are written whole with final values. finish appends the central
 * directory from the kept records, then the end records; the bytes stay buffered until flush.
 */
#include "archive/zip_writer.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "archive/deflate.hpp"
#include "platform/os/files.hpp"

namespace zembrol::zip {

namespace {

// The 32-bit all-ones value; in a ZIP size or offset field it tells the reader to take the real
// value from the ZIP64 extra field.
constexpr std::uint32_t max32 = 0xFFFFFFFFu;
// Version made by: the high byte 3 marks a Unix host, so readers take the upper half of the
// external attributes as a Unix mode; the low byte 63 is spec version 6.3.
constexpr std::uint16_t made_by_unix = (3 << 8) | 63;

// ZIP integers are little-endian, so these append the lowest byte first: u16 of 0x0102 appends
// 0x02, then 0x01.
void u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Clamps to the ZIP64 marker. An offset of 5,000,000,000 becomes 0xFFFFFFFF, and finish then puts
// the real value in the extra field.
std::uint32_t low32(std::uint64_t v) { return v >= max32 ? max32 : static_cast<std::uint32_t>(v); }

bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Bit 11 of the general purpose flags marks the name as UTF-8; an ASCII name leaves it clear
// because it reads the same either way.
std::uint16_t flags_for(std::string_view name) { return ascii(name) ? 0 : (1u << 11); }

Status os_fail(int err) { return fail(os::error_text(err)); }

// A streamed entry is compressed in pieces of this size, several at once.
constexpr std::size_t piece_bytes = 1048576;

}  // namespace

// The DOS date holds year-1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4. The
// DOS time holds the hour in bits 11-15, the minute in bits 5-10 and halved seconds in bits 0-4.
// For example, 13:45:31 gives (13<<11)|(45<<5)|15 = 28079, and the odd second is lost. A failed
// conversion also gives the default value.
DosTime dos_time(std::int64_t seconds) {
  DosTime out;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return out;
  int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return out;
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return out;
}

// Keeps the compressor behind the pointer declared in the header, so the header needs no deflate
// types.
struct Prepared::Deflate {
  deflate::Stream stream;
};

// Only a deflated entry gets a compressor; without one, write stores the bytes as given.
Prepared::Prepared(EntryOptions options, std::size_t reserve) : options_(std::move(options)) {
  if (options_.deflate) deflate_ = std::make_unique<Deflate>();
  data_.reserve(reserve);
}
Prepared::~Prepared() = default;
Prepared::Prepared(Prepared&&) noexcept = default;
Prepared& Prepared::operator=(Prepared&&) noexcept = default;

// The CRC and size are taken over the uncompressed input, as ZIP requires. Compressed output
// reaches data_ through the callback whenever the stream hands some over.
Status Prepared::write(std::string_view bytes) {
  crc_ = deflate::crc32(crc_, bytes);
  size_ += bytes.size();
  if (!deflate_) {
    data_.append(bytes);
    return ok();
  }
  return deflate_->stream.write(bytes, [this](std::string_view out) {
    data_.append(out);
    return ok();
  });
}

// Drains the compressor's remaining output into data_, then drops the compressor, so a second
// finish does nothing. A stored entry has nothing to drain.
Status Prepared::finish() {
  if (!deflate_) return ok();
  Status s = deflate_->stream.finish([this](std::string_view out) {
    data_.append(out);
    return ok();
  });
  deflate_.reset();
  return s;
}

// A streamed entry being written. Its input is gathered into waves of pieces that are compressed
// on every core at once and written in order.
struct Writer::Streaming {
  // The Central record being built: the CRC, sizes and offset accumulate here and move to entries_
  // in finish_file.
  Central entry;
  bool deflate = false;
  std::string pending;  // input not compressed yet
  std::string tail;     // the last 32 KiB of input already compressed
};

// Splits pending into count pieces; 2.5 MiB gives 3. When last is set, at least one piece runs
// even if pending is empty, so the final DEFLATE block is always written. Each piece is compressed
// on its own, with the 32 KiB before it as history: from tail for piece 0, from pending for the
// others. Only the last piece of the last wave is marked final, and the results are written in
// order.
Status Writer::compress_pending(bool last) {
  Streaming& s = *current_;
  const std::size_t count = std::max<std::size_t>(last ? 1 : 0, (s.pending.size() + piece_bytes - 1) / piece_bytes);
  std::vector<Result<std::string>> out(count, fail(""));
  const std::string_view all = s.pending;
  tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) {
    const std::size_t at = i * piece_bytes;
    std::string_view before = i == 0 ? std::string_view(s.tail) : all.substr(at - std::min<std::size_t>(at, 32768), std::min<std::size_t>(at, 32768));
    std::string_view in = at < all.size() ? all.substr(at, piece_bytes) : std::string_view();
    out[i] = deflate::piece(before, in, last && i + 1 == count);
  });
  // The first failed piece ends the call, returning its error.
  for (auto& o : out) {
    if (!o) return fail(o.error());
    s.entry.csize += o->size();
    if (Status st = put(*o); !st) return st;
  }
  // Keeps the last 32 KiB of all input seen so far. With 1000 new bytes after a full 32768-byte
  // tail, tail+pending is 33768 bytes long and the kept part starts at 1000. With an empty tail it
  // starts at 0, keeping all 1000 bytes.
  const std::size_t keep = std::min<std::size_t>(s.pending.size(), 32768);
  if (keep == 32768) s.tail.assign(s.pending, s.pending.size() - keep, keep);
  else s.tail = (s.tail + s.pending).substr(std::max<std::size_t>(s.tail.size() + keep, 32768) - 32768);
  s.pending.clear();
  return ok();
}

Writer::Writer(os::Fd fd, std::size_t buffer) : fd_(std::move(fd)), capacity_(buffer) { buffer_.reserve(capacity_); }

Writer::~Writer() = default;

// Writes at explicit offsets (flushed_ plus done), so the file position does not matter. On an
// error, the part already written is dropped from the buffer and added to flushed_. This keeps
// size() correct and lets another flush resume where this one stopped.
Status Writer::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::pwrite(fd_.get(), buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(flushed_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      buffer_.erase(0, done);
      flushed_ += done;
      return os_fail(e);
    }
    done += static_cast<std::size_t>(n);
  }
  flushed_ += done;
  buffer_.clear();
  return ok();
}

// File order matches call order. A chunk that does not fit forces a flush first; it then either
// fits in the emptied buffer or, at capacity or more, is written straight to disk at flushed_.
Status Writer::put(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= capacity_) {
    buffer_.append(bytes);
    return ok();
  }
  if (Status s = flush(); !s) return s;
  if (bytes.size() < capacity_) {
    buffer_.append(bytes);
    return ok();
  }
  // Large pieces go out directly, without a copy into the buffer.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(flushed_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    done += static_cast<std::size_t>(n);
    flushed_ += static_cast<std::uint64_t>(n);
  }
  return ok();
}

// Overwrites bytes already emitted. The part before flushed_ is rewritten on disk; from flushed_
// on, the rest is copied into the buffer, which assumes the range ends within size(). Example:
// with flushed_ 100, patching 8 bytes at offset 96 writes 4 to disk and 4 into buffer positions
// 0-3.
Status Writer::patch(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    if (offset >= flushed_) {
      std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
      return ok();
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed_ - offset));
    ssize_t w = ::pwrite(fd_.get(), bytes.data(), n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    offset += static_cast<std::uint64_t>(w);
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return ok();
}

// The header is 30 fixed bytes, then the name and the extra field. The CRC sits at offset 14, the
// compressed size at 18 and the uncompressed size at 22. In ZIP64 form both size fields hold the
// marker, and a 20-byte extra (tag 1, length 16) holds the uncompressed size, then the compressed
// size.
std::string Writer::local_header(const Central& c) const {
  std::string h;
  u32(h, 0x04034b50);
  u16(h, c.zip64 ? 45 : 20);
  u16(h, flags_for(c.name));
  u16(h, c.method);
  u16(h, c.modified.time);
  u16(h, c.modified.date);
  u32(h, c.crc);
  u32(h, c.zip64 ? max32 : static_cast<std::uint32_t>(c.csize));
  u32(h, c.zip64 ? max32 : static_cast<std::uint32_t>(c.usize));
  u16(h, static_cast<std::uint16_t>(c.name.size()));
  u16(h, c.zip64 ? 20 : 0);
  h += c.name;
  if (c.zip64) {
    u16(h, 0x0001);
    u16(h, 16);
    u64(h, c.usize);
    u64(h, c.csize);
  }
  return h;
}

// The header goes out now with zero CRC and sizes. offset records where it starts: finish_file
// patches from there and abort_file truncates back to it.
Status Writer::start_file(const EntryOptions& o) {
  if (current_) return fail("zip: an entry is already open");
  auto s = std::make_unique<Streaming>();
  s->entry.name = o.name;
  s->entry.method = o.deflate ? 8 : 0;
  s->entry.modified = o.modified;
  s->entry.offset = size();
  s->entry.mode = o.mode;
  s->entry.zip64 = o.zip64;
  s->deflate = o.deflate;
  if (Status st = put(local_header(s->entry)); !st) return st;
  current_ = std::move(s);
  return ok();
}

// The CRC and uncompressed size cover the raw input. Deflated input waits in pending until a wave
// holds one piece per thread, with at least two pieces; 8 threads give 8 MiB per wave.
Status Writer::write(std::string_view bytes) {
  if (!current_) return fail("zip: no entry is open");
  Central& e = current_->entry;
  e.crc = deflate::crc32(e.crc, bytes);
  e.usize += bytes.size();
  if (!current_->deflate) {
    e.csize += bytes.size();
    return put(bytes);
  }
  current_->pending.append(bytes);
  const std::size_t wave = piece_bytes * static_cast<std::size_t>(std::max(2, tbb::this_task_arena::max_concurrency()));
  return current_->pending.size() >= wave ? compress_pending(false) : ok();
}

// Every failure returns before current_ is cleared, so the entry stays open and abort_file can
// still remove it.
Status Writer::finish_file() {
  if (!current_) return fail("zip: no entry is open");
  Central& e = current_->entry;
  if (current_->deflate)
    if (Status s = compress_pending(true); !s) return s;
  // An entry started in the plain form cannot state sizes of 4 GiB or more.
  if (!e.zip64 && (e.csize >= max32 || e.usize >= max32)) return os_fail(EFBIG);
  std::string fix;
  u32(fix, e.crc);
  // The CRC goes at header offset 14. The ZIP64 sizes start after the 30 fixed bytes, the name and
  // the extra's 4-byte tag and length; the plain sizes start at offset 18.
  if (Status s = patch(e.offset + 14, fix); !s) return s;
  if (e.zip64) {
    fix.clear();
    u64(fix, e.usize);
    u64(fix, e.csize);
    if (Status s = patch(e.offset + 30 + e.name.size() + 4, fix); !s) return s;
  } else {
    fix.clear();
    u32(fix, static_cast<std::uint32_t>(e.csize));
    u32(fix, static_cast<std::uint32_t>(e.usize));
    if (Status s = patch(e.offset + 18, fix); !s) return s;
  }
  entries_.push_back(std::move(e));
  current_.reset();
  return ok();
}

// The entry was never added to entries_, so cutting the output back to its header start removes it
// completely. If that point is still in the buffer, only the buffer shrinks; otherwise the buffer
// is dropped and the file truncated.
Status Writer::abort_file() {
  if (!current_) return ok();
  const std::uint64_t at = current_->entry.offset;
  current_.reset();
  if (at >= flushed_) {
    buffer_.resize(static_cast<std::size_t>(at - flushed_));
    return ok();
  }
  buffer_.clear();
  if (::ftruncate(fd_.get(), static_cast<off_t>(at)) != 0) return os_fail(errno);
  flushed_ = at;
  return ok();
}

// Used when the CRC and sizes are already known, so the header is final and nothing is patched.
// The size check runs before anything is written, so a refused entry leaves the archive unchanged.
Status Writer::add_whole(const EntryOptions& o, std::uint16_t method, std::uint32_t crc, std::uint64_t usize,
                         std::string_view data) {
  if (current_) return fail("zip: an entry is already open");
  Central c;
  c.name = o.name;
  c.method = method;
  c.modified = o.modified;
  c.crc = crc;
  c.csize = data.size();
  c.usize = usize;
  c.offset = size();
  c.mode = o.mode;
  c.zip64 = o.zip64;
  if (!c.zip64 && (c.csize >= max32 || c.usize >= max32)) return os_fail(EFBIG);
  if (Status s = put(local_header(c)); !s) return s;
  if (Status s = put(data); !s) return s;
  entries_.push_back(std::move(c));
  return ok();
}

// A directory entry is stored, empty and has CRC 0; ZIP64 is forced off because there are no sizes
// to hold.
Status Writer::add_directory(const EntryOptions& o) {
  EntryOptions d = o;
  d.zip64 = false;
  return add_whole(d, 0, 0, 0, {});
}

// The mode marks a Unix symbolic link with 0777 permissions; the target text is its stored data
// and the source of its CRC.
Status Writer::add_link(const EntryOptions& o, std::string_view target) {
  EntryOptions l = o;
  l.mode = 0120777;
  l.zip64 = false;
  return add_whole(l, 0, deflate::crc32(0, target), target.size(), target);
}

// Method 8 is DEFLATE and 0 is stored, matching how the Prepared entry handled its data.
Status Writer::append(const Prepared& p) {
  return add_whole(p.options(), p.options().deflate ? 8 : 0, p.crc(), p.size(), p.data());
}

Status Writer::finish() {
  if (current_) return fail("zip: an entry is still open");
  const std::uint64_t cd_offset = size();
  for (const Central& c : entries_) {
    // The ZIP64 extra holds only the fields that overflow, in the order uncompressed size,
    // compressed size, offset. An entry begun in ZIP64 form always lists both sizes. A small entry
    // at offset 5 GiB gets an 8-byte extra holding only the offset.
    const bool big_sizes = c.zip64 || c.csize >= max32 || c.usize >= max32;
    const bool big_offset = c.offset >= max32;
    std::string extra;
    if (big_sizes || big_offset) {
      std::string fields;
      if (big_sizes) {
        u64(fields, c.usize);
        u64(fields, c.csize);
      }
      if (big_offset) u64(fields, c.offset);
      u16(extra, 0x0001);
      u16(extra, static_cast<std::uint16_t>(fields.size()));
      extra += fields;
    }
    std::string h;
    u32(h, 0x02014b50);
    u16(h, made_by_unix);
    u16(h, (big_sizes || big_offset) ? 45 : 20);
    u16(h, flags_for(c.name));
    u16(h, c.method);
    u16(h, c.modified.time);
    u16(h, c.modified.date);
    u32(h, c.crc);
    u32(h, big_sizes ? max32 : static_cast<std::uint32_t>(c.csize));
    u32(h, big_sizes ? max32 : static_cast<std::uint32_t>(c.usize));
    u16(h, static_cast<std::uint16_t>(c.name.size()));
    u16(h, static_cast<std::uint16_t>(extra.size()));
    u16(h, 0);  // comment
    u16(h, 0);  // disk
    u16(h, 0);  // internal attributes
    // The external attributes carry the Unix mode in the high 16 bits, plus the DOS directory bit
    // 0x10 for folders.
    const bool folder = (c.mode & 0170000) == 0040000;
    u32(h, (c.mode << 16) | (folder ? 0x10 : 0));
    u32(h, low32(c.offset));
    h += c.name;
    h += extra;
    if (Status s = put(h); !s) return s;
  }
  const std::uint64_t cd_size = size() - cd_offset;
  const std::uint64_t count = entries_.size();
  std::string end;
  // The ZIP64 end record and its locator are needed once the entry count reaches 0xFFFF, or the
  // directory's size or offset reaches 4 GiB. The record size 44 counts the bytes after that
  // field. The locator points back at record_at and gives a disk count of 1.
  if (count >= 0xFFFF || cd_size >= max32 || cd_offset >= max32) {
    const std::uint64_t record_at = size();
    u32(end, 0x06064b50);
    u64(end, 44);
    u16(end, made_by_unix);
    u16(end, 45);
    u32(end, 0);
    u32(end, 0);
    u64(end, count);
    u64(end, count);
    u64(end, cd_size);
    u64(end, cd_offset);
    u32(end, 0x07064b50);
    u32(end, 0);
    u64(end, record_at);
    u32(end, 1);
  }
  // The classic end record always follows. Fields that overflow hold 0xFFFF or the 32-bit marker,
  // sending readers to the ZIP64 record; 70,000 entries give 0xFFFF in both counts.
  u32(end, 0x06054b50);
  u16(end, 0);
  u16(end, 0);
  u16(end, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count));
  u16(end, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count));
  u32(end, low32(cd_size));
  u32(end, low32(cd_offset));
  u16(end, 0);
  return put(end);
}

}  // namespace zembrol::zip
