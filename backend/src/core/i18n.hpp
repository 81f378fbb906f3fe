#pragma once
// One process-wide language flag chooses between the French and the English text of every
// message at the moment it is built. It starts French.
#include <optional>
#include <string>
#include <string_view>

namespace zembrol::i18n {

// The English text when the flag is set, else the French one.
const char* t(const char* fr, const char* en);
std::string t(std::string_view fr, std::string_view en);
bool en();
const char* code();

// Resolves a saved choice ("fr", "en", anything else = follow the system) and stores the flag.
void set(std::string_view choice);

// The pure rule behind `set`: true for English.
bool resolve_english(std::string_view choice, const std::optional<std::string>& system_language);

// The user's preferred interface language as the environment names it: the first of LANGUAGE
// (its first entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::optional<std::string> system_language();

// "{}" placeholders filled in order.
std::string format(std::string_view templ, std::initializer_list<std::string_view> values);

}  // namespace zembrol::i18n
