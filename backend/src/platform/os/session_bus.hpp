#pragma once
// One method call on the user's session bus (GDBus), on a private connection made for the call
// so that a bus that goes away never takes the process with it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace zembrol::os {

// An empty dictionary of variants ("a{sv}"), as the hints of a notification.
struct NoHints {};

// A string ("s"), an array of strings ("as"), an unsigned ("u") or signed ("i") 32-bit number, or
// an empty "a{sv}".
using BusArg = std::variant<std::string, std::vector<std::string>, std::uint32_t, std::int32_t, NoHints>;

struct BusCall {
  std::string destination;
  std::string object;
  std::string interface;
  std::string method;
  std::vector<BusArg> args;
  int timeout_ms = 2000;
};

// The reply as GVariant text without type annotations, e.g. "(uint64 5,)" → "(5,)"; the error
// is GDBus's message (no bus, no such service, timeout).
Result<std::string> session_call(const BusCall& call);

}  // namespace zembrol::os
