#include "platform/secrets.hpp"

#include <libsecret/secret.h>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"

namespace zembrol::secrets {

namespace {

constexpr const char* service_name = "com.zembrol.desktop";

// Items are found by their attributes alone, so the schema name is not matched: another client
// of the store that knows the service and user names finds the same item.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.zembrol.desktop.ApiKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

std::string keychain_text() {
  return i18n::t(
      "Trousseau du système indisponible : la clé n'a pas pu être enregistrée. Sous Linux, installez un trousseau "
      "(GNOME Keyring ou KWallet).",
      "System keychain unavailable: the key could not be saved. On Linux, install a keyring (GNOME Keyring or "
      "KWallet).");
}

}  // namespace

Result<Entry> entry(std::string_view provider) {
  return Entry{service_name, "ai-" + std::string(provider)};
}

std::optional<std::string> get(std::string_view provider) {
  auto e = entry(provider);
  if (!e) return std::nullopt;
  GError* err = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", e->service.c_str(), "user",
                                              e->user.c_str(), nullptr);
  if (err) g_error_free(err);
  if (!secret) return std::nullopt;
  std::string key(os::trim_unicode(secret));
  secret_password_free(secret);
  if (key.empty()) return std::nullopt;
  return key;
}

Status set(std::string_view provider, std::string_view key) {
  auto e = entry(provider);
  if (!e) return fail(keychain_text());
  std::string trimmed(os::trim_unicode(key));
  GError* err = nullptr;
  if (!trimmed.empty()) {
    std::string label = "Zembrol (" + e->user + ")";
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), trimmed.c_str(),
                                                 nullptr, &err, "service", e->service.c_str(), "user", e->user.c_str(),
                                                 nullptr);
    if (err) g_error_free(err);
    if (!stored) return fail(keychain_text());
    return ok();
  }
  // FALSE without an error: there was nothing to delete, which is the wanted end state.
  secret_password_clear_sync(schema(), nullptr, &err, "service", e->service.c_str(), "user", e->user.c_str(), nullptr);
  if (err) {
    g_error_free(err);
    return fail(keychain_text());
  }
  return ok();
}

std::string hint(std::string_view key) {
  const std::string bullets = "\u2022\u2022\u2022\u2022";
  // Count and cut by characters: a UTF-8 continuation byte does not start one.
  std::size_t chars = 0;
  for (unsigned char c : key) chars += (c & 0xC0) != 0x80;
  if (chars <= 8) return bullets;
  std::size_t start = key.size(), seen = 0;
  while (start > 0 && seen < 4) {
    --start;
    if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) ++seen;
  }
  return bullets + std::string(key.substr(start));
}

}  // namespace zembrol::secrets
