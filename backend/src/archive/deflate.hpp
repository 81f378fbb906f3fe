#pragma once
// Raw DEFLATE at level 6 (no zlib or gzip framing) over zlib, for the ZIP writer and for the
// compression estimate's samples, so that both measure with the same compressor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zembrol::deflate {

// One stream, fed piece by piece; each piece of output goes to the sink as it is made.
class Stream {
 public:
  Stream();
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  using Sink = std::function<Status(std::string_view)>;
  Status write(std::string_view in, const Sink& sink);
  Status finish(const Sink& sink);

 private:
  struct Z;
  std::unique_ptr<Z> z_;
};

// The next piece of a stream that earlier pieces began, made alone so that the pieces of one
// stream can be compressed on several threads at once: `before` is the input that precedes it
// (its last 32 KiB prime the compressor, as one stream would have them), and `last` ends the
// stream. The pieces put one after the other form one valid stream.
Result<std::string> piece(std::string_view before, std::string_view in, bool last);

// The length of the finished stream of the buffer; the buffer's own length should zlib fail.
std::uint64_t length(std::string_view in);

// CRC-32 of the bytes, continuing `crc`; and the CRC-32 of a whole made of two parts.
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

}  // namespace zembrol::deflate
