#pragma once
// BLAKE3 (unkeyed, 32-byte digest) over the official C implementation. The path identity hashes
// path texts with it; the scanner and the duplicate finder hash file contents with the same class.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <blake3.h>

namespace zembrol::blake3 {

using Digest = std::array<std::uint8_t, 32>;

// Incremental hasher: feed any number of pieces; `finalize` may be called at any point and does
// not end the hash (more pieces may follow).
class Hasher {
 public:
  Hasher() { blake3_hasher_init(&state_); }
  void update(const void* data, std::size_t size) { blake3_hasher_update(&state_, data, size); }
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  Digest finalize() const {
    Digest out;
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
  }
  // Back to the empty input.
  void reset() { blake3_hasher_reset(&state_); }

 private:
  blake3_hasher state_;
};

Digest hash(const void* data, std::size_t size);
inline Digest hash(std::string_view bytes) { return hash(bytes.data(), bytes.size()); }

// Lower-case hexadecimal text of a digest (64 characters), as b3sum prints it.
std::string to_hex(const Digest& digest);

// The first 8 bytes of a digest read as a little-endian number.
std::uint64_t low_u64(const Digest& digest);

}  // namespace zembrol::blake3
