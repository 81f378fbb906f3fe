#include "support/ai_stand_in.hpp"

#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ai/ai_http.hpp"

extern char** environ;

namespace zembrol::testing {

namespace {

// A body makes the request a POST, and no body makes it a non-POST one. Anything but an answered
// 200 throws, and a reply body that is not JSON gives a null Json.
Json control(const std::string& base, const std::string& path, const std::string* body) {
  ai::http::Request r;
  r.url = base + path;
  r.post = body != nullptr;
  if (body) r.body = *body;
  r.timeout_seconds = 10;
  auto reply = ai::http::send(r);
  if (reply.outcome != ai::http::Reply::Outcome::answered || reply.status != 200)
    throw std::runtime_error("stand-in control failed: " + reply.error);
  auto parsed = parse_json(reply.body, false);
  return parsed ? *parsed : Json();
}

}  // namespace

AiStandIn::AiStandIn() {
  // The child reads its stdin from in[0] and writes its stdout to out[1], and closes the two ends
  // the parent keeps; the parent closes the child's ends once the spawn is done.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string script = std::string(ZEMBROL_SOURCE_DIR) + "/tests/support/ai_provider.py";
  char* argv[] = {const_cast<char*>("python3"), script.data(), nullptr};
  int rc = ::posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) throw std::runtime_error("cannot start python3");
  // Reads one byte at a time up to the first newline, so nothing after the ports line is taken
  // from the pipe. That line is a JSON object such as {"http": 40001, "https": 40002}.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto ports = parse_json(line, false);
  if (!ports || !ports->is_object()) throw std::runtime_error("stand-in did not start: " + line);
  http_port_ = (*ports)["http"].get<int>();
  https_port_ = (*ports)["https"].get<int>();
}

AiStandIn::~AiStandIn() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void AiStandIn::script(const Json& steps) {
  std::string body = steps.dump();
  control(http(), "/__control/script", &body);
}

std::vector<Json> AiStandIn::requests() const {
  Json list = control(http(), "/__control/requests", nullptr);
  std::vector<Json> out;
  for (auto& r : list) {
    // The body is the JSON the client sent; parsed in key order as it was written.
    if (auto b = parse_json(r["body"].get<std::string>(), false)) r["json"] = *b;
    out.push_back(r);
  }
  return out;
}

Json openai_answer(const std::string& content, const std::string& finish, const Json& extra) {
  Json a = Json::object();
  // Gives {"choices": [{"index": 0, "message": {"role": "assistant", "content": content},
  // "finish_reason": finish}]}. Each key of extra is then set at the top level, replacing a key of
  // the same name.
  a["choices"] = Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", content}}},
                                   {"finish_reason", finish}}});
  for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
  return a;
}

Json anthropic_answer(const std::string& text, const std::string& stop, const Json& extra) {
  Json a = Json::object();
  a["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  a["stop_reason"] = stop;
  for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
  return a;
}

Json ok_step(const Json& answer) { return Json{{"status", 200}, {"json", answer}}; }

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads which one it
// picked. Closing the socket then leaves that port with no listener.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace zembrol::testing
