#pragma once
// The one set-up of a libcurl transfer: whatever Zembrol fetches (the update feed, an AI
// provider) gets the same safe options, so that no caller can forget one.
#include <curl/curl.h>

namespace zembrol::platform {

// What a transfer needs of its caller; `error` holds CURL_ERROR_SIZE bytes.
struct TransferSetup {
  const char* url = "";
  const char* protocols = "https";  // libcurl's list, e.g. "http,https"
  long timeout_seconds = 0;
  char* error = nullptr;
  curl_write_callback on_data = nullptr;
  curl_write_callback on_header = nullptr;
  void* sink = nullptr;  // handed to both callbacks
};

// libcurl's global set-up, done once per process (also by `open_transfer`).
void init_curl();

// A new easy handle for `setup` (null when libcurl cannot make one): only the listed protocols,
// no redirect followed, the peer's certificate and host name always checked, no signals,
// Zembrol's user agent.
CURL* open_transfer(const TransferSetup& setup);

}  // namespace zembrol::platform
