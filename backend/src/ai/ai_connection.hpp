#pragma once
// The connection test of the settings screen: the provider's list of models, asked with the
// provider, address and key as typed, before anything is saved. It sends no item data and no
// prompt, so it needs no consent; it stores nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_settings.hpp"
#include "core/result.hpp"
#include "core/settings_manager.hpp"

namespace zembrol::ai {

// ai_test: the model names, sorted, without duplicates, at most 300. A stored key goes only to the
// address it was saved with.
Result<std::vector<std::string>> test_connection(const SettingsStore& settings, std::string_view provider,
                                                 std::string_view base_url, const std::optional<std::string>& key);

// One GET of the provider's model list.
Result<std::vector<std::string>> list_models(const Provider& provider);

// The names in a model list answer: "data" or else "models", each entry's "id" or else "name",
// every leading "models/" removed.
std::vector<std::string> model_names(const Json& answer);

}  // namespace zembrol::ai
