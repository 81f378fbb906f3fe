#pragma once
// The HTTP exchange of the AI advisor: one request, one answer, on a libcurl handle of its own.
// Certificates and host names are always checked against the system's authorities, no redirect is
// followed, only http and https are spoken, and a proxy named by the environment is never used for
// a loopback address. Nothing here is logged, so request headers (which carry keys) stay in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrol::ai::http {

struct Request {
  bool post = false;  // else GET
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST as application/json
  long timeout_seconds = 120;        // the whole exchange, connecting included
};

struct Reply {
  enum class Outcome {
    answered,    // a status line and the whole body arrived
    no_answer,   // no response began (connect, TLS, name resolution, time-out)
    unreadable,  // the response began but its body could not be read to the end
  };
  Outcome outcome = Outcome::no_answer;
  bool timed_out = false;
  long status = 0;
  std::string body;
  std::string error;  // libcurl's description when not answered
};

Reply send(const Request& request);

// An address as libcurl parses it (the form the request goes to).
struct Url {
  std::string scheme;
  std::string host;  // IPv6 in brackets, "[::1]"
  bool userinfo = false;
  bool query = false;
  bool fragment = false;
};
std::optional<Url> parse_url(std::string_view url);

// localhost, 127.0.0.0/8 or ::1.
bool loopback_host(std::string_view host);

}  // namespace zembrol::ai::http
