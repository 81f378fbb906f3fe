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

// Parses one JSON document. With `refuse_duplicates`, an object that repeats a key is an error
// ("duplicate field `key`"); without, the key keeps its last value. A byte-order mark, trailing
// text and invalid UTF-8 are errors.
Result<Json> parse_json(std::string_view text, bool refuse_duplicates = true);
// The same into objects kept in byte order of their keys, which stays fast for objects of
// thousands of members.
Result<nlohmann::json> parse_json_map(std::string_view text, bool refuse_duplicates = true);

// The first key met twice in one object: the keys leading to that object from the top (array
// elements add none) and the key itself.
struct RepeatedKey {
  std::vector<std::string> around;
  std::string key;
};

// The strict reader's text for it: "duplicate field `key`".
std::string repeated_key_text(const RepeatedKey& r);

// Parses as the lenient parse_json does and tells where the first repeated key was, so that a
// caller can refuse it with its own context.
Result<Json> parse_json(std::string_view text, std::optional<RepeatedKey>& repeated);

// A reply already written as JSON text, in pieces that follow one another, carried as a Json
// value so that it travels the command layer unchanged (the pieces are moved in, never copied);
// front ends write the pieces as they are. Only a whole reply may be raw: inside another value it
// would not be written as JSON.
Json raw_json(std::vector<std::string> pieces);
// The pieces of a raw value in order, or nothing for any other value.
std::optional<std::vector<std::string_view>> raw_json_pieces(const Json& value);
// The compact text of any value, raw ones included (invalid UTF-8 replaced by U+FFFD).
std::string json_text(const Json& value);

// Writers of JSON text for records written without a Json tree. The output is byte for byte what
// Json::dump gives for the same values: a string's bytes, which must be valid UTF-8, are kept,
// with `"`, `\` and control characters escaped as dump escapes them.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotes around it, for a string written in pieces.
void append_json_chars(std::string& out, std::string_view text);
void append_json_number(std::string& out, std::uint64_t n);
void append_json_number(std::string& out, std::int64_t n);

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

// The same with every member required: an object must hold each key ("missing field `x`"), an
// array exactly as many values as there are members.
Reason read_full_record(const Json& v, std::string_view name, std::span<const Field> fields);

template <class T>
Field field(std::string_view key, T& target, Reason (*reader)(const Json&, T&)) {
  return Field{key, [&target, reader](const Json& v) { return reader(v, target); }};
}

// A sequence whose elements `reader` reads; `out` is left as it was when one is refused.
template <class T>
Reason read_list(const Json& v, std::vector<T>& out, Reason (*reader)(const Json&, T&)) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    T item;
    if (auto r = reader(e, item)) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return std::nullopt;
}

// The same as a reader of its own, for `field`: field("actions", g.actions, read_list_of<Action, read_action>).
template <class T, Reason (*Reader)(const Json&, T&)>
Reason read_list_of(const Json& v, std::vector<T>& out) {
  return read_list(v, out, Reader);
}

}  // namespace zembrol
