/*
 * A never-cancelled token whose unreachable slot keeps the largest id.
 */
#include "core/cancel.hpp"

#include <limits>

namespace zembrol {

Cancel Cancel::never() {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  Slot slot;
  slot.start(max);
  return Cancel(slot, max);
}

}  // namespace zembrol
