#pragma once
// The single entry point for every command of the interface: it finds the command by name,
// decodes the arguments it declares, runs it where its mode says and sends exactly one reply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_io.hpp"
#include "app/app.hpp"

namespace zembrol {

enum class Mode { direct, pool, await, start, cancel };

// `path` and `paths` are texts that name places given by the user: absolute, without NUL.
enum class ArgKind { text, boolean, u64, opt_text, opt_bool, opt_u64, texts, action, record, records, path, paths };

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
  explicit Args(const Json& object, std::optional<Cancel> job = std::nullopt, bool page = false)
      : object_(object), job_(std::move(job)), page_(page) {}
  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // A record or list of records, to be decoded by its owner.
  const Json& raw(std::string_view key) const;
  // The token of a pool command that has a slot: its job id was stored there when the call was
  // dispatched, so a later call or a cancel that comes before the work starts is never lost.
  // The command must not store the id again.
  const Cancel& job() const { return *job_; }
  // The call comes from the window's page, whose bridge also reads the compact page form of
  // some large records (see storage_analyzer::ListingForm) and gives the page the same values.
  bool for_page() const { return page_; }

 private:
  const Json& get(std::string_view key) const;
  const Json& object_;
  std::optional<Cancel> job_;
  bool page_ = false;
};

using Outcome = Result<Json>;
using Handler = std::function<Outcome(App&, const Args&)>;

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Mode mode;
  Handler run;                    // unused for cancel commands
  // The slot a start or cancel command uses. A pool command with a slot has its arguments checked
  // and its job id (its scanId, opId, searchId or measureId argument) stored in the slot at
  // dispatch, on the calling thread; its work then reads the token from Args::job.
  Slot AppState::*slot = nullptr;
};

const std::vector<Command>& command_table();

// Replies with the result value, or with the error text.
using ReplyFn = std::function<void(Outcome)>;

// The arguments of one call as its front end read them from their text: a key repeated anywhere
// in them refuses the call (the JSON value holds its last value), with the argument it lies under.
struct CallArgs {
  Json value = Json::object();
  std::optional<RepeatedKey> repeated;  // relative to the argument object
  bool page = false;                    // see Args::for_page
};

// Reads a call's argument text ("" and null give no arguments); an error for text that is not JSON.
Result<CallArgs> read_call_args(std::string_view text);

// False when the name is not a command (the front end then answers "Command {name} not found").
bool invoke_handler(App& app, std::string_view name, const CallArgs& args, ReplyFn reply);
bool invoke_handler(App& app, std::string_view name, const Json& args, ReplyFn reply);

// Runs one known command by its mode; the reply is sent exactly once.
void dispatch(App& app, const Command& command, const CallArgs& args, ReplyFn reply);
void dispatch(App& app, const Command& command, const Json& args, ReplyFn reply);

// The reason a call's arguments are refused, or nothing.
std::optional<std::string> check_args(const Command& command, const CallArgs& args);

// "invalid args `{key}` for command `{command}`: {reason}".
std::string arg_error(std::string_view key, std::string_view command, const std::string& reason);
// The same for a repeated key, named after the argument it lies under.
std::string repeated_arg_error(std::string_view command, const RepeatedKey& repeated);

// The text a command answers while the feature behind it is not built.
std::string unavailable_text();

// Why a path given by the user is refused (it holds NUL, which would cut it short, or it is
// relative, which would make it depend on the process's working folder), or nothing.
std::optional<std::string> user_path_error(std::string_view path);

}  // namespace zembrol
