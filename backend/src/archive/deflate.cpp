#include "archive/deflate.hpp"

#include <algorithm>
#include <array>
#include <zlib.h>

namespace zembrol::deflate {

namespace {

constexpr int level = 6;
constexpr uInt window = 32768;

Error zlib_fail(int rc) { return fail("deflate: " + std::string(zError(rc))); }

struct Deflater {
  z_stream z{};
  bool ready = false;
  Deflater() { ready = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `in` with the given flush, handing each piece of output to `sink`.
  template <class Sink>
  Status run(std::string_view in, int flush, Sink&& sink) {
    if (!ready) return zlib_fail(Z_MEM_ERROR);
    std::array<unsigned char, 65536> out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = ::deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return zlib_fail(rc);
      std::size_t n = out.size() - z.avail_out;
      if (n > 0)
        if (Status s = sink(std::string_view(reinterpret_cast<char*>(out.data()), n)); !s) return s;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return ok();
    }
  }
};

// One per thread, reset between uses: setting a compressor up costs more than a small buffer.
Deflater& thread_deflater() {
  thread_local Deflater d;
  return d;
}

}  // namespace

struct Stream::Z {
  Deflater d;
};

Stream::Stream() : z_(std::make_unique<Z>()) {}
Stream::~Stream() = default;

Status Stream::write(std::string_view in, const Sink& sink) {
  // zlib counts input in uInt: large buffers go in parts.
  while (!in.empty()) {
    std::size_t n = std::min<std::size_t>(in.size(), 1u << 30);
    if (Status s = z_->d.run(in.substr(0, n), Z_NO_FLUSH, sink); !s) return s;
    in.remove_prefix(n);
  }
  return ok();
}

Status Stream::finish(const Sink& sink) { return z_->d.run({}, Z_FINISH, sink); }

Result<std::string> piece(std::string_view before, std::string_view in, bool last) {
  Deflater& d = thread_deflater();
  if (!d.ready || deflateReset(&d.z) != Z_OK) return zlib_fail(Z_MEM_ERROR);
  if (!before.empty()) {
    std::string_view dict = before.substr(before.size() - std::min<std::size_t>(before.size(), window));
    if (deflateSetDictionary(&d.z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) != Z_OK)
      return zlib_fail(Z_STREAM_ERROR);
  }
  std::string out;
  out.reserve(in.size() / 2 + 64);
  auto sink = [&out](std::string_view o) {
    out.append(o);
    return ok();
  };
  // A full flush would forget the window; a sync flush ends on a byte boundary and keeps the
  // stream open, so the next piece can follow it.
  if (Status s = d.run(in, last ? Z_FINISH : Z_SYNC_FLUSH, sink); !s) return fail(s.error());
  return out;
}

std::uint64_t length(std::string_view in) {
  Deflater& d = thread_deflater();
  if (!d.ready || deflateReset(&d.z) != Z_OK) return in.size();
  std::uint64_t total = 0;
  Status s = d.run(in, Z_FINISH, [&total](std::string_view o) {
    total += o.size();
    return ok();
  });
  return s ? total : in.size();
}

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n)));
    bytes.remove_prefix(n);
  }
  return crc;
}

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return static_cast<std::uint32_t>(::crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
}

}  // namespace zembrol::deflate
