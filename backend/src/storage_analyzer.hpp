#pragma once
// Storage analysis: the overview, listings, properties, developer signals.
#include <string>
#include <vector>

#include "risk_classifier.hpp"

namespace zembrol {

// The developer signals found on this machine now, in their fixed order.
std::vector<std::string> developer_signals(const Roots& roots);

}  // namespace zembrol
