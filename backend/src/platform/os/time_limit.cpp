#include "platform/os/time_limit.hpp"

namespace zembrol::os::detail {

StuckKeys& stuck_keys() {
  static StuckKeys* keys = new StuckKeys;  // never destroyed: abandoned threads may outlive main
  return *keys;
}

}  // namespace zembrol::os::detail
