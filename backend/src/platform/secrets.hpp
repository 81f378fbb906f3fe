#pragma once
// The AI providers' API keys, kept in the desktop's credential store (the Secret Service, through
// libsecret), one item per provider. Nothing is cached and nothing is ever written to a file.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zembrol::secrets {

// Where one provider's key is stored: the item's attributes.
struct Entry {
  std::string service;  // "com.zembrol.desktop"
  std::string user;     // "ai-{provider}"
};

Result<Entry> entry(std::string_view provider);

// The stored key, trimmed; none when there is none, it is blank, or the store cannot be reached.
std::optional<std::string> get(std::string_view provider);

// Stores the trimmed key (replacing an earlier one); a blank key deletes the entry, which counts
// as done when there was none. Every failure answers the keychain text.
Status set(std::string_view provider, std::string_view key);

// "••••" and the last 4 characters of a key longer than 8 characters, else "••••".
std::string hint(std::string_view key);

}  // namespace zembrol::secrets
