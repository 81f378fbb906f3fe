#pragma once
// The single entry point for every command of the interface: it finds the command by name,
// decodes the arguments it declares, runs it where its mode says and sends exactly one reply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "app/app.hpp"

namespace zembrol {

enum class Mode { direct, pool, await, start, cancel };

enum class ArgKind { text, boolean, u64, opt_text, opt_bool, opt_u64, texts, action, record, records };

// One declared argument. For records, `check` is the record's own decoder, run to refuse a bad
// value before the command runs; `name` ("struct Item") is how type mismatches name it.
struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  Reason (*check)(const Json&) = nullptr;
};

// The arguments of one call, already checked against the command's declaration.
class Args {
 public:
  explicit Args(const Json& object) : object_(object) {}
  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // A record or list of records, to be decoded by its owner.
  const Json& raw(std::string_view key) const;

 private:
  const Json& get(std::string_view key) const;
  const Json& object_;
};

using Outcome = Result<Json>;
using Handler = std::function<Outcome(App&, const Args&)>;

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Mode mode;
  Handler run;                    // unused for cancel commands
  Slot AppState::*slot = nullptr;  // the slot a start or cancel command uses
};

const std::vector<Command>& command_table();

// Replies with the result value, or with the error text.
using ReplyFn = std::function<void(Outcome)>;

// False when the name is not a command (the front end then answers "Command {name} not found").
bool invoke_handler(App& app, std::string_view name, const Json& args, ReplyFn reply);

// Runs one known command by its mode; the reply is sent exactly once.
void dispatch(App& app, const Command& command, const Json& args, ReplyFn reply);

// The reason a call's arguments are refused, or nothing.
std::optional<std::string> check_args(const Command& command, const Json& args);

// The text a command answers while the feature behind it is not built.
std::string unavailable_text();

}  // namespace zembrol
