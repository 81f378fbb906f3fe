#pragma once
// Developer tools: editor state databases set aside as corrupted, package-manager caches.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_io.hpp"

namespace zembrol::developer_tools {

struct LegacyDb {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t modifiedUnix = 0;
};

Json to_json(const LegacyDb& d);

// The "state.vscdb.corrupted.<digits>" files of the Cursor editor's global storage under the
// home's configuration folder, largest first. Never fails; opens no file.
std::vector<LegacyDb> legacy_cursor_databases(const std::filesystem::path& home);

}  // namespace zembrol::developer_tools
