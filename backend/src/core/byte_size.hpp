#pragma once
// Byte counts as people read and type them.
#include <cstdint>
#include <string>

namespace zembrol {

// A byte count as "1,5 Kio" / "1.5 KiB" in the current language (powers of 1024, one decimal,
// the unit chosen before rounding).
std::string human(std::uint64_t bytes);

// `mib` × 1,048,576, the largest count when that does not fit (a setting of 2^44 MiB or more
// must not wrap around to a small size).
std::uint64_t mib_bytes(std::uint64_t mib);

}  // namespace zembrol
