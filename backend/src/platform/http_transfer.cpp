/*
 * init_curl runs libcurl's global set-up once per process under a once_flag; open_transfer calls
 * it before making each easy handle and then applies the caller's TransferSetup with the fixed
 * options. The caller owns the returned handle; libcurl keeps the error buffer and sink pointers
 * without copying them, so they must outlive the transfer.
 */
#include "platform/http_transfer.hpp"

#include <mutex>

namespace zembrol::platform {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* open_transfer(const TransferSetup& setup) {
  init_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, setup.url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, setup.protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, setup.timeout_seconds);
  // Without signals the handle can run on any thread; the timeout still applies.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zembrol/" ZEMBROL_VERSION);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, setup.error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, setup.on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, setup.sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, setup.on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, setup.sink);
  return curl;
}

}  // namespace zembrol::platform
