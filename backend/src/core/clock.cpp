/*
 * Reads the system clock as whole seconds or milliseconds since the Unix epoch, and gives 0 for a
 * clock set before it.
 */
#include "core/clock.hpp"

#include <chrono>

namespace zembrol {

namespace {

template <class Unit>
std::uint64_t since_epoch() {
  const auto n = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

std::uint64_t unix_seconds() { return since_epoch<std::chrono::seconds>(); }
std::uint64_t unix_millis() { return since_epoch<std::chrono::milliseconds>(); }

}  // namespace zembrol
