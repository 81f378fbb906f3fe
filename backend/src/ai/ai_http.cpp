#include "ai/ai_http.hpp"

#include "platform/http_transfer.hpp"

namespace zembrol::ai::http {

namespace {

// A reply larger than this is not an answer any provider sends; reading stops there.
constexpr std::size_t max_body = 16u << 20;

struct Sink {
  std::string body;
  bool headers_seen = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > max_body) return 0;  // aborts the transfer
  sink->body.append(data, n);
  return n;
}

// Called for every header line once the status line has arrived: from then on a failure is a
// body that could not be read, not a server that never answered.
size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Sink*>(user)->headers_seen = true;
  return size * count;
}

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view url) {
  platform::init_curl();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::string text(url);
  std::optional<Url> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    Url parsed;
    parsed.scheme = part(u, CURLUPART_SCHEME).value_or("");
    parsed.host = part(u, CURLUPART_HOST).value_or("");
    parsed.userinfo = part(u, CURLUPART_USER).has_value() || part(u, CURLUPART_PASSWORD).has_value() ||
                      part(u, CURLUPART_OPTIONS).has_value();
    parsed.query = part(u, CURLUPART_QUERY).has_value();
    parsed.fragment = part(u, CURLUPART_FRAGMENT).has_value();
    out = std::move(parsed);
  }
  curl_url_cleanup(u);
  return out;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in the dotted form libcurl normalises numeric hosts to.
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

Reply send(const Request& request) {
  Reply reply;
  Sink sink;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* curl = platform::open_transfer(
      {request.url.c_str(), "http,https", request.timeout_seconds, error, on_data, on_header, &sink});
  if (!curl) {
    reply.error = "libcurl";
    return reply;
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  if (request.post) headers = curl_slist_append(headers, "Content-Type: application/json");
  // libcurl would otherwise wait for a "100 Continue" before sending a large body.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (auto url = parse_url(request.url); url && loopback_host(url->host))
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // an empty proxy turns the environment's off
  if (request.post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  if (rc == CURLE_OK) {
    reply.outcome = Reply::Outcome::answered;
    reply.body = std::move(sink.body);
    return reply;
  }
  reply.outcome = sink.headers_seen ? Reply::Outcome::unreadable : Reply::Outcome::no_answer;
  reply.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  reply.error = error[0] ? error : curl_easy_strerror(rc);
  return reply;
}

}  // namespace zembrol::ai::http
