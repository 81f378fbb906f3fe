/*
 * Helpers for reading and writing JSON. Parsing can note the first repeated key through a parser
 * callback that tracks a stack of open objects and arrays. A raw value carries text pieces that
 * json_text joins verbatim instead of serialising them. Other helpers escape strings and numbers
 * into a buffer, copy values with their keys in byte order, and read typed fields from records.
 * Their error texts share one wording, such as "invalid type: …, expected …".
 */
#include "core/json_io.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace zembrol {

namespace {

// Debug-style quoting of a text, as the reader's messages show it.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  // A whole finite value below 1e17 in magnitude gets exactly one decimal, so 3 gives "3.0" and -2
  // gives "-2.0". Any other value is written as the JSON library writes it.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e17) {
    // to_chars, not printf: the process locale (set from the system by the window toolkit) must
    // not turn the point into a comma.
    char buf[64];
    auto written = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 1);
    return std::string(buf, written.ptr);
  }
  Json j = d;
  return j.dump();
}

}  // namespace

namespace {

template <class J>
Result<J> parse_noting(std::string_view text, std::optional<RepeatedKey>* repeated) {
  // A leading UTF-8 byte-order mark is refused with the same message the parser gives for a
  // missing value.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("expected value at line 1 column 1");
  }
  // One frame per open object or array; an object remembers its keys and the one being read.
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> frames;
  // The callback always returns true, so no value is ever dropped; it only records anything when a
  // RepeatedKey slot was given.
  auto callback = [&](int, typename J::parse_event_t event, J& parsed) {
    if (!repeated) return true;
    switch (event) {
      case J::parse_event_t::object_start: frames.push_back({true, {}, {}}); break;
      case J::parse_event_t::array_start: frames.push_back({false, {}, {}}); break;
      case J::parse_event_t::object_end:
      case J::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case J::parse_event_t::key: {
        if (frames.empty()) break;
        Frame& top = frames.back();
        top.key = parsed.template get<std::string>();
        // Keys are remembered per object frame, and only the first repetition in the whole text is
        // recorded.
        if (!top.keys.insert(top.key).second && !*repeated) {
          RepeatedKey r;
          // around lists the keys of the enclosing objects, outermost first, and skips array
          // frames. Example: {"a":{"b":1,"b":2}} gives around ["a"] and key "b".
          for (std::size_t i = 0; i + 1 < frames.size(); ++i)
            if (frames[i].object) r.around.push_back(frames[i].key);
          r.key = top.key;
          *repeated = std::move(r);
        }
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    // The parse allows exceptions and no comments, and a parse exception becomes a failure
    // carrying the library's message.
    return J::parse(text.begin(), text.end(), callback, true, false);
  } catch (const typename J::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string repeated_key_text(const RepeatedKey& r) { return "duplicate field `" + r.key + "`"; }

Result<Json> parse_json(std::string_view text, std::optional<RepeatedKey>& repeated) {
  // The slot is cleared first, so a key from an earlier call cannot linger in it.
  repeated.reset();
  return parse_noting<Json>(text, &repeated);
}

namespace {

template <class J>
Result<J> parse_refusing(std::string_view text, bool refuse_duplicates) {
  if (!refuse_duplicates) return parse_noting<J>(text, nullptr);
  std::optional<RepeatedKey> repeated;
  auto value = parse_noting<J>(text, &repeated);
  // A repeated key fails only a text that otherwise parsed; a syntax error is reported as such.
  if (value && repeated) return fail(repeated_key_text(*repeated));
  return value;
}

}  // namespace

Result<Json> parse_json(std::string_view text, bool refuse_duplicates) {
  return parse_refusing<Json>(text, refuse_duplicates);
}

Result<nlohmann::json> parse_json_map(std::string_view text, bool refuse_duplicates) {
  return parse_refusing<nlohmann::json>(text, refuse_duplicates);
}

namespace {

// The one key of a raw value: no record of the program has a key with a control character.
const std::string raw_key = "\x01raw-json";

}  // namespace

// The pieces become the array under the single raw key. json_text recognises that shape and writes
// the pieces back joined.
Json raw_json(std::vector<std::string> pieces) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(pieces.size());
  for (auto& p : pieces) list.push_back(Json(std::move(p)));
  Json value = Json::object();
  value[raw_key] = std::move(list);
  return value;
}

std::optional<std::vector<std::string_view>> raw_json_pieces(const Json& value) {
  // The shape is recognised only as an object whose one member is the raw key holding an array.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto it = value.find(raw_key);
  if (it == value.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string_view> out;
  out.reserve(it->size());
  for (const auto& p : *it) out.push_back(p.get_ref<const std::string&>());
  return out;
}

std::string json_text(const Json& value) {
  // Raw pieces are joined verbatim into a string reserved to their total size.
  if (auto pieces = raw_json_pieces(value)) {
    std::string out;
    std::size_t n = 0;
    for (auto p : *pieces) n += p.size();
    out.reserve(n);
    for (auto p : *pieces) out += p;
    return out;
  }
  // Anything else is compact JSON, with invalid UTF-8 replaced rather than thrown on.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_chars(out, text);
  out += '"';
}

// Runs of plain bytes are copied with one append each. Only the quote, the backslash and bytes
// below 0x20 are escaped; bytes of 0x80 and above pass through unchecked.
void append_json_chars(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    // Moves past the escaped byte, so the next plain run starts after it.
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default: {
        const char u[] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, sizeof u);
      }
    }
  }
  // Copies the plain bytes after the last escape, or the whole text when nothing needed escaping.
  out.append(text, plain);
}

void append_json_number(std::string& out, std::uint64_t n) {
  // 24 bytes hold any uint64, which has at most 20 digits.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void append_json_number(std::string& out, std::int64_t n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Objects are rebuilt with their names in std::string byte order, recursively, so the output does
// not depend on the order the object holds its keys in. Arrays keep their order with each element
// sorted, and scalars are returned unchanged.
Json sorted(const Json& value) {
  if (value.is_object()) {
    std::vector<const std::string*> names;
    for (auto it = value.begin(); it != value.end(); ++it) names.push_back(&it.key());
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    Json out = Json::object();
    for (auto* n : names) out[*n] = sorted(value.at(*n));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

std::string dump_sorted(const Json& value) {
  // The replace handler means this dump never throws on invalid UTF-8, unlike the pretty dump in
  // export_entries.
  return sorted(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

Reason read_u64(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  // Example: -1 gives "invalid value: integer `-1`, expected u64", and 1.5 gives "invalid type:
  // floating point `1.5`, expected u64".
  if (v.is_number_integer()) return "invalid value: " + unexpected(v) + ", expected u64";
  return invalid_type(v, "u64");
}

Reason read_u32(const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Example: 4294967296 is one past the largest u32 and is refused as an invalid value.
    if (n > 0xFFFFFFFFull) return "invalid value: " + unexpected(v) + ", expected u32";
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) return "invalid value: " + unexpected(v) + ", expected u32";
  return invalid_type(v, "u32");
}

Reason read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

Reason read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

Reason read_texts(const Json& v, std::vector<std::string>& out) { return read_list(v, out, read_text); }

// For an object, each member is read by the first field with the same key; unknown keys are
// ignored, and missing fields keep the caller's values. For an array, elements are read by
// position, and a shorter array passes while a longer one fails. The first error from any field is
// returned.
Reason read_record(const Json& v, std::string_view name, std::span<const Field> fields) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (const auto& f : fields) {
        if (f.key == it.key()) {
          if (auto r = f.read(it.value())) return r;
          break;
        }
      }
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) {
      return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) + " with " +
             std::to_string(fields.size()) + " elements";
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = fields[i].read(v[i])) return r;
    }
    return std::nullopt;
  }
  return invalid_type(v, name);
}

Reason read_full_record(const Json& v, std::string_view name, std::span<const Field> fields) {
  // Unlike read_record, an array must have exactly as many elements as there are fields.
  if (v.is_array() && v.size() != fields.size()) {
    return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) + " with " +
           std::to_string(fields.size()) + " elements";
  }
  if (auto r = read_record(v, name, fields)) return r;
  // Presence is checked after the fields are read, so a wrong type is reported before a missing
  // field.
  if (v.is_object())
    for (const auto& f : fields)
      if (!v.contains(std::string(f.key))) return "missing field `" + std::string(f.key) + "`";
  return std::nullopt;
}

}  // namespace zembrol
