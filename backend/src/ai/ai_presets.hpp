#pragma once
// The nine AI providers the user can choose from, one constant table: dialect, API address, whether
// a key is needed, where the data is processed, default model, whether the address may be replaced
// and the provider's privacy page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::ai {

// The request dialect: Anthropic's messages API or an OpenAI-compatible chat-completions API.
enum class Format { anthropic, openAi };

struct Preset {
  std::string id;
  std::string label;
  Format format = Format::openAi;
  std::string baseUrl;  // no trailing "/"; empty for "custom"
  bool needsKey = false;
  std::string region;   // "us", "eu", "local" or "other"
  std::string defaultModel;
  bool urlEditable = false;
  std::string policy;
};

// Keys: id, label, format, baseUrl, needsKey, region, defaultModel, urlEditable, policy.
Json to_json(const Preset& p);

// The table, in the order of the interface's list.
const std::vector<Preset>& presets();

// The row with exactly this id (case-sensitive, no trimming), else the anthropic row.
const Preset& preset_of(std::string_view id);
// The row with exactly this id, or nothing.
const Preset* find_preset(std::string_view id);

// "Fournisseur inconnu." / "Unknown provider."
std::string unknown_provider_text();

// Test front ends only: replaces a preset's address for the rest of the process. Call before any
// command runs. Fails on an id not in the table or an address `check_base_url` refuses.
Status override_base(std::string_view id, std::string_view url);

}  // namespace zembrol::ai
