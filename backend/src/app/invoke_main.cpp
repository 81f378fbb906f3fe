// zembrol-invoke: the headless front end of the dispatcher, for tests and scripts. It runs the
// application's setup without window, tray and watch scheduler (the index restorer included),
// reads one command per line on standard input and prints one JSON line per reply and per event.
// At the end of input it waits for every reply, job and the restorer, then exits 0.
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/ai_presets.hpp"
#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "core/i18n.hpp"
#include "platform/os/text.hpp"

using namespace zembrol;

namespace {

// Options that exist for tests only: the application itself takes none of them. Each is applied
// in the order given, before the shared setup runs; `apply` answers an error text for a bad value.
// To add one, add a row: its flag, how the help names its value (empty for a flag without one),
// its help line and what it sets.
struct TestOption {
  std::string_view flag;
  std::string_view value;
  std::string_view help;
  std::function<std::optional<std::string>(std::string_view value)> apply;
};

// Set by --system-root: where the space the system manages is measured, in place of "/".
std::optional<std::string> system_root;

const std::vector<TestOption>& test_options() {
  static const std::vector<TestOption> table = {
      {"--ai-base", "ID=URL",
       "replace the address of AI provider ID for this process (repeatable); the window never "
       "takes it",
       [](std::string_view value) -> std::optional<std::string> {
         auto eq = value.find('=');
         if (eq == std::string_view::npos) return "expected ID=URL";
         auto done = ai::override_base(value.substr(0, eq), value.substr(eq + 1));
         if (!done) return done.error();
         return std::nullopt;
       }},
      {"--system-root", "DIR", "measure the space the system manages below DIR in place of /",
       [](std::string_view value) -> std::optional<std::string> {
         if (value.empty()) return "expected a folder";
         system_root = std::string(value);
         return std::nullopt;
       }},
  };
  return table;
}

std::mutex out_mutex;

// A reader that went away or a full disk loses every line from then on: the run has failed, and
// says so at once rather than carrying on as if its output had been read. Jobs may still be
// running on other threads, so the process ends without unwinding under them.
[[noreturn]] void output_failed(int err) {
  const std::string text =
      i18n::format(i18n::t("zembrol-invoke : écriture impossible sur la sortie standard ({})",
                           "zembrol-invoke: cannot write to standard output ({})"),
                   {os::error_text(err)}) +
      "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::_Exit(1);
}

// One output line made of pieces, so that a large reply is written from where it lies.
void print_pieces(const std::vector<std::string_view>& pieces) {
  std::lock_guard lock(out_mutex);
  errno = 0;
  bool written = true;
  for (auto p : pieces) written = written && std::fwrite(p.data(), 1, p.size(), stdout) == p.size();
  written = written && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  if (!written) output_failed(errno != 0 ? errno : EIO);
}

void print_help() {
  std::string text =
      "Usage: zembrol-invoke [OPTION]...\n"
      "Runs Zembrol's commands without a window: one JSON object per line on standard input,\n"
      "  {\"cmd\": NAME, \"args\": {...}, \"wait\": true, \"tag\": ANY}\n"
      "and one JSON line per reply ({\"cmd\", \"tag\", then \"ok\" or \"err\"}) and per event\n"
      "({\"event\", \"payload\"}) on standard output. \"args\", \"wait\" and \"tag\" may be left out.\n"
      "With \"wait\": false the next line is read without waiting for the reply, and replies come\n"
      "in the order they complete; \"tag\" is repeated in the reply line.\n"
      "\n"
      "Options (for tests only; the application takes none of them):\n";
  std::vector<std::pair<std::string, std::string_view>> rows = {{"--help", "print this help and exit"}};
  for (const auto& o : test_options())
    rows.emplace_back(std::string(o.flag) + (o.value.empty() ? "" : " " + std::string(o.value)), o.help);
  std::size_t width = 0;
  for (const auto& [left, _] : rows) width = std::max(width, left.size());
  for (const auto& [left, help] : rows)
    text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
  text.pop_back();  // the line's end is print_pieces' own
  print_pieces({text});
}

// Applies the options; false (with the message printed) when one is unknown or refused.
bool apply_options(int argc, char** argv, bool& help) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      help = true;
      return true;
    }
    std::string_view flag = arg, value;
    bool inline_value = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      flag = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const TestOption* option = nullptr;
    for (const auto& o : test_options())
      if (o.flag == flag) option = &o;
    if (!option) {
      std::fprintf(stderr, "zembrol-invoke : option inconnue %s (voir --help)\n", argv[i]);
      return false;
    }
    if (!option->value.empty() && !inline_value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zembrol-invoke : valeur manquante après %s\n", argv[i]);
        return false;
      }
      value = argv[++i];
    }
    if (auto err = option->apply(value)) {
      std::fprintf(stderr, "zembrol-invoke : %s : %s\n", std::string(flag).c_str(), err->c_str());
      return false;
    }
  }
  return true;
}

void print_text(const std::string& text) { print_pieces({text}); }


class PrintingSink : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    print_text(json_text(line));
  }
};

// {"cmd": name, "tag": tag (when the line had one), then "ok" or "err"}.
void reply_line(const std::string& name, const std::optional<Json>& tag, const Outcome& outcome) {
  std::string head = "{\"cmd\":" + json_text(name);
  if (tag) head += ",\"tag\":" + json_text(*tag);
  if (!outcome) {
    print_text(head + ",\"err\":" + json_text(outcome.error()) + "}");
  } else if (auto raw = raw_json_pieces(*outcome)) {
    raw->insert(raw->begin(), {head, ",\"ok\":"});
    raw->push_back("}");
    print_pieces(*raw);
  } else {
    print_text(head + ",\"ok\":" + json_text(*outcome) + "}");
  }
}

void error_line(const std::string& text) {
  Json line = Json::object();
  line["cmd"] = nullptr;
  line["err"] = text;
  print_text(json_text(line));
}

// Replies still to come.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) zero_.notify_all();
  }
  void wait_none() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
};

// One input line: {"cmd", "args", "wait", "tag"}. Nothing (and an error line printed) when the
// line is not such an object.
struct Line {
  std::string name;
  CallArgs args;
  bool wait = true;
  std::optional<Json> tag;
};

std::optional<Line> read_line(const std::string& text) {
  std::optional<RepeatedKey> repeated;
  auto parsed = parse_json(text, repeated);
  const char* shape = "expected {\"cmd\": NAME, \"args\": {...}, \"wait\": BOOL, \"tag\": ANY}";
  if (!parsed) {
    error_line(parsed.error());
    return std::nullopt;
  }
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string() ||
      (parsed->contains("wait") && !(*parsed)["wait"].is_boolean())) {
    error_line(shape);
    return std::nullopt;
  }
  Line line;
  // A key repeated inside the arguments is the command's to refuse; one of the line itself is a
  // malformed line.
  if (repeated) {
    if (repeated->around.empty()) {
      error_line(repeated_key_text(*repeated));
      return std::nullopt;
    }
    if (repeated->around.front() == "args") {
      repeated->around.erase(repeated->around.begin());
      line.args.repeated = std::move(repeated);
    }
  }
  line.name = (*parsed)["cmd"].get<std::string>();
  if (parsed->contains("args") && !(*parsed)["args"].is_null()) line.args.value = (*parsed)["args"];
  if (parsed->contains("wait")) line.wait = (*parsed)["wait"].get<bool>();
  if (parsed->contains("tag")) line.tag = (*parsed)["tag"];
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed reader shows as a failed write, answered above, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool help = false;
  if (!apply_options(argc, argv, help)) return 2;
  if (help) {
    print_help();
    return 0;
  }

  auto state = setup_state();
  if (system_root) state->system_root = *system_root;
  PrintingSink sink;
  App app(state, sink);
  std::thread restorer([&app] { index_restorer(app); });

  Pending pending;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto line = read_line(text);
    if (!line) continue;
    // Without "wait": false a command's reply is printed before the next line is read, so such
    // replies come in input order; the jobs a command starts run on and print their events.
    auto replied = line->wait ? std::make_shared<std::promise<void>>() : nullptr;
    pending.add();
    bool handled = invoke_handler(app, line->name, line->args,
                                  [&pending, replied, name = line->name, tag = line->tag](Outcome outcome) {
                                    reply_line(name, tag, outcome);
                                    if (replied) replied->set_value();
                                    pending.done();
                                  });
    if (!handled) {
      reply_line(line->name, line->tag, fail("Command " + line->name + " not found"));
      pending.done();
      continue;
    }
    if (replied) replied->get_future().wait();
  }
  pending.wait_none();
  restorer.join();
  app.wait_idle();
  return 0;
}
