/*
 * Holds one process-wide language flag in a relaxed atomic and picks each text by it. set stores
 * the result of resolve_english, which weighs the saved choice against the language named by the
 * environment.
 */
#include "core/i18n.hpp"

#include <atomic>
#include <cstdlib>

namespace zembrol::i18n {

namespace {
std::atomic<bool> english{false};
}

const char* t(const char* fr, const char* en_text) { return english.load(std::memory_order_relaxed) ? en_text : fr; }

std::string t(std::string_view fr, std::string_view en_text) {
  return std::string(english.load(std::memory_order_relaxed) ? en_text : fr);
}

bool en() { return english.load(std::memory_order_relaxed); }

const char* code() { return en() ? "en" : "fr"; }

bool resolve_english(std::string_view choice, const std::optional<std::string>& system) {
  if (choice == "fr") return false;
  if (choice == "en") return true;
  // An explicit "fr" or "en" wins. With any other choice and no system language, the result is
  // English.
  if (!system) return true;
  std::string lower;
  for (char c : *system) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // French only when the value starts with "fr" in any case, as in "fr_FR.UTF-8" or "FR". Values
  // such as "C" or "de_DE" give English.
  return !(lower.size() >= 2 && lower.compare(0, 2, "fr") == 0);
}

std::optional<std::string> system_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string value(v);
    if (std::string_view(name) == "LANGUAGE") {
      // LANGUAGE is a colon-separated list and only its first entry counts. ":fr" has an empty
      // first entry, so the search moves on to LC_ALL.
      value = value.substr(0, value.find(':'));
      if (value.empty()) continue;
    }
    return value;
  }
  return std::nullopt;
}

void set(std::string_view choice) { english.store(resolve_english(choice, system_language())); }

std::string format(std::string_view templ, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    // Extra "{}" stay as they are once the values run out, and extra values are ignored. Example:
    // "a{}b{}" with "1" gives "a1b{}".
    if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

}  // namespace zembrol::i18n
