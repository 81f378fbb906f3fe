// zembrol-invoke: the headless front end of the dispatcher. It reads one command per line on
// standard input, {"cmd": NAME, "args": {...}}, and prints one JSON line per reply and per event.
// Each reply is printed before the next line is read. At the end of input it waits for every job it started, then exits 0.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"

using namespace zembrol;

namespace {

std::mutex out_mutex;

void print_line(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingSink : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    print_line(line);
  }
};

void reply_line(const std::string& name, const Outcome& outcome) {
  Json line = Json::object();
  line["cmd"] = name;
  if (outcome) line["ok"] = *outcome;
  else line["err"] = outcome.error();
  print_line(line);
}

}  // namespace

int main() {
  auto state = setup_state();
  PrintingSink sink;
  App app(state, sink);

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parse_json(text, false);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      Json line = Json::object();
      line["cmd"] = nullptr;
      line["err"] = parsed ? std::string("expected {\"cmd\": NAME, \"args\": {...}}") : parsed.error();
      print_line(line);
      continue;
    }
    std::string name = (*parsed)["cmd"].get<std::string>();
    Json args = parsed->contains("args") && !(*parsed)["args"].is_null() ? (*parsed)["args"] : Json::object();
    // One command at a time: its reply is printed before the next line is read, so output is in
    // input order; the jobs a command starts run on meanwhile and print their events as they come.
    std::promise<void> replied;
    bool handled = invoke_handler(app, name, args, [&replied, name](Outcome outcome) {
      reply_line(name, outcome);
      replied.set_value();
    });
    if (!handled) reply_line(name, fail("Command " + name + " not found"));
    else replied.get_future().wait();
  }
  app.wait_idle();
  return 0;
}
