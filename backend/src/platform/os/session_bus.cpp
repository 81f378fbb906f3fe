/*
 * Builds a GVariant tuple from BusArg values and makes one synchronous D-Bus method call on a
 * connection opened for that call alone. session_call resolves the session bus address and opens a
 * private, authenticated message-bus connection. It then makes the call and prints the reply as
 * text. After the connection opens, it is closed and released on both the success path and the
 * failure path. take_error turns each GError into the failure text and frees it.
 */
#include "platform/os/session_bus.hpp"

#include <gio/gio.h>

namespace zembrol::os {

namespace {

// Takes ownership of err and frees it, so each error is passed here once. The fallback covers a
// null error or message.
std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

// The tuple's members follow the order of args.
GVariant* build_args(const std::vector<BusArg>& args) {
  GVariantBuilder tuple;
  g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
  for (const auto& a : args) {
    if (const auto* s = std::get_if<std::string>(&a)) {
      g_variant_builder_add_value(&tuple, g_variant_new_string(s->c_str()));
    } else if (const auto* texts = std::get_if<std::vector<std::string>>(&a)) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& item : *texts) g_variant_builder_add(&list, "s", item.c_str());
      g_variant_builder_add_value(&tuple, g_variant_builder_end(&list));
    } else if (const auto* u = std::get_if<std::uint32_t>(&a)) {
      g_variant_builder_add_value(&tuple, g_variant_new_uint32(*u));
    } else if (const auto* i = std::get_if<std::int32_t>(&a)) {
      g_variant_builder_add_value(&tuple, g_variant_new_int32(*i));
    } else {
      // NoHints is the only alternative left, and it becomes an empty "a{sv}".
      g_variant_builder_add_value(&tuple, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }
  }
  // The tuple is a floating reference, which g_dbus_connection_call_sync consumes.
  return g_variant_builder_end(&tuple);
}

}  // namespace

Result<std::string> session_call(const BusCall& call) {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) return fail(take_error(err, "no session bus"));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!bus) return fail(take_error(err, "no session bus"));
  // Keeps a bus that closes from ending the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(bus, call.destination.c_str(), call.object.c_str(),
                                                call.interface.c_str(), call.method.c_str(), build_args(call.args),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, call.timeout_ms, nullptr, &err);
  // Starts as a failure and is replaced on both branches below.
  Result<std::string> out = fail("");
  if (reply) {
    // FALSE prints the value without type annotations.
    gchar* text = g_variant_print(reply, FALSE);
    out = std::string(text);
    g_free(text);
    g_variant_unref(reply);
  } else {
    out = fail(take_error(err, "D-Bus call failed"));
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

}  // namespace zembrol::os
