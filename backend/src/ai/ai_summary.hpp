#pragma once
// The AI's opinion on a global cleanup result: per category its label, totals, whether it holds
// personal data and, for the others only, at most five bare file names. Never a folder path,
// never file contents; nothing is stored.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"
#include "core/settings_manager.hpp"

namespace zembrol::ai {

struct CategorySummary {
  std::string label;
  std::uint64_t items = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t checkedBytes = 0;
  bool personal = false;
  std::vector<std::string> examples;
};

struct SummaryAction {
  std::string title;
  std::string detail;
  std::string category;
};

struct GlobalSummary {
  std::string overview;
  std::vector<SummaryAction> actions;
};

struct SummaryAnswer {
  GlobalSummary summary;
  std::string model;
  std::uint64_t inputTokens = 0;
  std::uint64_t outputTokens = 0;
  double costUsd = 0.0;
};

// Every key required, others ignored; the array of the six values is read too.
Reason read_category_summary(const Json& v, CategorySummary& out);
// The command layer's check of one record.
Reason check_category_summary(const Json& v);
Result<std::vector<CategorySummary>> read_categories(const Json& v);
Reason read_global_summary(const Json& v, GlobalSummary& out);

Json to_json(const CategorySummary& c);
Json to_json(const std::vector<CategorySummary>& list);
Json to_json(const SummaryAnswer& a);

// Personal categories lose their examples; the others keep the last path component of their
// first five examples.
std::vector<CategorySummary> sanitize(std::vector<CategorySummary> list);

extern const char* const summary_prompt;
std::string summary_message(const std::vector<CategorySummary>& sanitized);
Json summary_schema();

// ai_summarize: the gate, then one request with the sanitised list; at most three actions kept.
Result<SummaryAnswer> summarize(const SettingsStore& settings, std::vector<CategorySummary> categories);

}  // namespace zembrol::ai
