#pragma once
// The JSON layer shared by every module.
//
// `Json` keeps object keys in insertion order, so a record serialised field by field comes out in
// declaration order. `sorted` gives the byte-ordered form used for generic objects (event payloads,
// journal lines). Decoding helpers report mismatches with the texts the interface expects from the
// command boundary ("invalid type: string \"x\", expected u64" and the like).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zembrol {

using Json = nlohmann::ordered_json;

// Parses one JSON document. With `refuse_duplicates`, an object that repeats a key is an error.
// A byte-order mark, trailing text and invalid UTF-8 are errors.
Result<Json> parse_json(std::string_view text, bool refuse_duplicates = true);

// A copy with every object's keys in byte order, recursively.
Json sorted(const Json& value);

// Compact text of a value with the keys in byte order.
std::string dump_sorted(const Json& value);

// The value, or null when there is none.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// How a JSON value is named in a type mismatch: `null`, "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// Field decoders: each returns nothing on success or the reader's reason text.
using Reason = std::optional<std::string>;
Reason read_u64(const Json& v, std::uint64_t& out);
Reason read_u32(const Json& v, std::uint32_t& out);
Reason read_bool(const Json& v, bool& out);
Reason read_text(const Json& v, std::string& out);
Reason read_texts(const Json& v, std::vector<std::string>& out);

// One member of a record: its JSON key and how its value is read.
struct Field {
  std::string_view key;
  std::function<Reason(const Json&)> read;
};

// Reads a record from an object (unknown keys skipped, absent keys left at their defaults) or
// from an array holding the members in declaration order. `name` is how mismatches name the
// record, e.g. "struct Settings".
Reason read_record(const Json& v, std::string_view name, std::span<const Field> fields);

template <class T>
Field field(std::string_view key, T& target, Reason (*reader)(const Json&, T&)) {
  return Field{key, [&target, reader](const Json& v) { return reader(v, target); }};
}

}  // namespace zembrol
