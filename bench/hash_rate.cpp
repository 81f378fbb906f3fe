// Hashes one file with the duplicate finder's full_hash and prints the 64 hex digits, so that
// the bench can time it beside b3sum and check that both agree.
#include <atomic>
#include <cstdio>

#include "scan/duplicate_finder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hash_rate FILE\n");
    return 2;
  }
  std::atomic<std::uint64_t> counter{0};
  auto digest = zembrol::duplicate_finder::full_hash(argv[1], zembrol::Cancel::never(), counter);
  if (!digest) {
    std::fprintf(stderr, "hash_rate: cannot read %s\n", argv[1]);
    return 1;
  }
  for (auto b : *digest) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}
