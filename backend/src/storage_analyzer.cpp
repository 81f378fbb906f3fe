/*
 * Returns no developer signals at all: the list is always empty.
 */
#include "storage_analyzer.hpp"

namespace zembrol {

std::vector<std::string> developer_signals(const Roots&) { return {}; }

}  // namespace zembrol
