#pragma once
// The wall clock as the stored records count it.
#include <cstdint>

namespace zembrol {

// Seconds and milliseconds since the Unix epoch from the system clock; 0 when the clock is
// set earlier than that.
std::uint64_t unix_seconds();
std::uint64_t unix_millis();

}  // namespace zembrol
