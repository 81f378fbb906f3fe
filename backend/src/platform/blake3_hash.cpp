/*
 * One-shot hashing through a Hasher, the hex text of a digest, and a number taken from its first
 * bytes.
 */
#include "platform/blake3_hash.hpp"

namespace zembrol::blake3 {

Digest hash(const void* data, std::size_t size) {
  Hasher h;
  h.update(data, size);
  return h.finalize();
}

std::string to_hex(const Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (auto b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::uint64_t low_u64(const Digest& digest) {
  std::uint64_t v = 0;
  // Byte 0 ends up lowest: a digest starting 01 02 followed by zeros gives 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | digest[static_cast<std::size_t>(i)];
  return v;
}

}  // namespace zembrol::blake3
