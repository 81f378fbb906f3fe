#pragma once
// Explain an item: what it is, where it comes from, what deleting it would do and what to do with
// it. A stored answer for the same state of the item is given back without asking the provider.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ai_cache.hpp"
#include "ai/ai_payload.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::ai {

extern const char* const explain_prompt;

// "Métadonnées de l'élément :", <element>, the payload indented by two spaces, </element>.
std::string element_message(const AiPayload& payload);
Json output_schema();

// The stored answer for the item's state unless `refresh`, else one request to the provider the
// gate gives; a fresh answer replaces the stored one.
Result<Answer> explain(const SettingsStore& settings, const IndexCell& index, const Roots& roots, AiCache& cache,
                       const std::string& path, bool refresh);

// Trimmed, lower-cased, à → a and è é ê → e; then an accepted value or an alias's value.
std::optional<std::string> norm(std::string_view value, const std::vector<std::string_view>& accepted,
                                const std::vector<std::pair<std::string_view, std::string_view>>& aliases);

// The canonical recommendation and confidence, or the unexpected-format text.
Result<Explanation> checked(Explanation e);

}  // namespace zembrol::ai
