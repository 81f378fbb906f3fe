#pragma once
// The global cleanup's vocabulary: the category table, the configuration record and its presets.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_io.hpp"

namespace zembrol {

struct CustomRule {
  std::string folder;
  std::vector<std::string> extensions;
  std::uint32_t minAgeDays = 0;
  std::uint64_t minSizeMib = 0;
};

struct GlobalConfig {
  std::vector<std::string> categories{"user_caches"};
  std::uint32_t downloadAgeDays = 90;
  std::uint32_t logAgeDays = 30;
  std::uint64_t archiveMinMib = 100;
  std::uint32_t nodeModulesAgeDays = 180;
  std::vector<CustomRule> customRules;

  // All listed categories for "deep" (exactly), else those not marked deep.
  static GlobalConfig preset(std::string_view mode);
};

struct Category {
  const char* id;
  const char* label_fr;
  const char* label_en;
  const char* description_fr;
  const char* description_en;
  const char* consequence_fr;
  const char* consequence_en;
  bool deep;
  bool preselect;
};

// The table in its own order, without the macOS-only "old_logs" row.
std::vector<const Category*> categories();
// Every row, "old_logs" included, in table order.
const std::vector<Category>& category_table();

Json to_json(const Category& c);
Json to_json(const CustomRule& r);
Json to_json(const GlobalConfig& c);
Reason read_global_config(const Json& v, GlobalConfig& out);

}  // namespace zembrol
