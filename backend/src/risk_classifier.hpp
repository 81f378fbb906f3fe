#pragma once
// The table of known folders and the risk classes of paths.
#include <filesystem>
#include <vector>

namespace zembrol {

struct Roots {
  std::filesystem::path home;
  std::vector<std::filesystem::path> exclusions;
};

}  // namespace zembrol
