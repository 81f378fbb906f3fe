#pragma once
// A sentence turned into a file-search specification. Only the sentence is sent: no file name, no
// path, no metadata; the search itself runs here afterwards, with the filters the answer gives.
#include <string>
#include <string_view>

#include "core/json_io.hpp"
#include "core/result.hpp"
#include "core/settings_manager.hpp"
#include "scan/file_search.hpp"

namespace zembrol::ai {

struct Interpretation {
  SearchSpec spec;
  double costUsd = 0.0;
};
Json to_json(const Interpretation& i);

extern const char* const search_prompt;
std::string search_message(std::string_view query);
Json search_schema();

// Keywords checked against their lists, the empty ones defaulted, extensions and name parts
// cleaned and bounded; or the not-understood text.
Result<SearchSpec> checked_spec(SearchSpec spec);

// ai_interpret_search: the query trimmed and cut to 500 characters, the gate, one request.
Result<Interpretation> interpret(const SettingsStore& settings, std::string_view query);

}  // namespace zembrol::ai
