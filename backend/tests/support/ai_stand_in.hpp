#pragma once
// The loopback stand-in AI provider (ai_provider.py) seen from a test: started with the test's
// fixture, scripted step by step, and asked what it received.
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/json_io.hpp"

namespace zembrol::testing {

class AiStandIn {
 public:
  AiStandIn();
  ~AiStandIn();
  AiStandIn(const AiStandIn&) = delete;
  AiStandIn& operator=(const AiStandIn&) = delete;

  // "http://127.0.0.1:{port}" and "https://127.0.0.2:{port}" (the self-signed one).
  std::string http() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string https() const { return "https://127.0.0.2:" + std::to_string(https_port_); }

  // Replaces the answers still to give and forgets the requests received so far.
  void script(const Json& steps);
  // Every request received since the last script, oldest first: {server, method, path, headers, body}.
  std::vector<Json> requests() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

// Answers in the two dialects, with the model's text as given.
Json openai_answer(const std::string& content, const std::string& finish = "stop", const Json& extra = Json::object());
Json anthropic_answer(const std::string& text, const std::string& stop = "end_turn", const Json& extra = Json::object());
// {"status": 200, "json": answer}
Json ok_step(const Json& answer);

// A loopback port that nothing listens on.
int closed_port();

}  // namespace zembrol::testing
