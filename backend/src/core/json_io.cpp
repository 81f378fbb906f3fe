#include "core/json_io.hpp"

#include <algorithm>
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
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e17) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  Json j = d;
  return j.dump();
}

}  // namespace

Result<Json> parse_json(std::string_view text, bool refuse_duplicates) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("expected value at line 1 column 1");
  }
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (!refuse_duplicates) return true;
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end: if (!keys.empty()) keys.pop_back(); break;
      case Json::parse_event_t::key: {
        auto k = parsed.get<std::string>();
        if (!keys.empty() && !keys.back().insert(k).second && duplicate.empty()) duplicate = k;
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, true, false);
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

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
  if (v.is_number_integer()) return "invalid value: " + unexpected(v) + ", expected u64";
  return invalid_type(v, "u64");
}

Reason read_u32(const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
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

Reason read_texts(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    std::string s;
    if (auto r = read_text(e, s)) return r;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return std::nullopt;
}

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

}  // namespace zembrol
