/*
 * Validates calls and runs commands from the command table. Args wraps one call's Json object and
 * reads typed values by key. check_args validates a call against the command's ArgSpec list before
 * any body runs. dispatch chooses the thread by Mode: cancel, direct and start run on the calling
 * thread, while pool and await go to run_blocking. A slot-owning pool or await command registers
 * its job id before the work is queued. guarded turns any exception into a failed Outcome numbered
 * by task_counter, and every path answers through reply.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <exception>

#include "core/i18n.hpp"

namespace zembrol {

namespace {

// Returned by Args::get for a missing key or a non-object argument, so readers always get a valid
// reference.
const Json null_value = nullptr;

// Reads into a throwaway value only to get the reader's Reason; nullopt means the value is valid.
Reason check_value(const ArgSpec& spec, const Json& v) {
  switch (spec.kind) {
    case ArgKind::text: case ArgKind::opt_text: case ArgKind::path: {
      std::string s;
      return read_text(v, s);
    }
    case ArgKind::boolean: case ArgKind::opt_bool: {
      bool b;
      return read_bool(v, b);
    }
    case ArgKind::u64: case ArgKind::opt_u64: {
      std::uint64_t n;
      return read_u64(v, n);
    }
    case ArgKind::texts: case ArgKind::paths: {
      std::vector<std::string> l;
      return read_texts(v, l);
    }
    case ArgKind::action: {
      // Only the strings "trash" and "delete" are accepted.
      if (!v.is_string()) return invalid_type(v, "string or map");
      auto s = v.get<std::string>();
      if (s == "trash" || s == "delete") return std::nullopt;
      return "unknown variant `" + s + "`, expected `trash` or `delete`";
    }
    case ArgKind::record:
      // A record kind with no check function accepts any value.
      return spec.check ? spec.check(v) : std::nullopt;
    case ArgKind::records: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // Each element is checked, and the first failing element's reason is returned.
      if (spec.check)
        for (const auto& e : v)
          if (auto r = spec.check(e)) return r;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Only these three kinds may be absent or null.
bool optional_kind(ArgKind k) { return k == ArgKind::opt_text || k == ArgKind::opt_bool || k == ArgKind::opt_u64; }

bool is_job_id(std::string_view key) {
  return key == "scanId" || key == "opId" || key == "searchId" || key == "measureId";
}

// The checked job id of a call.
std::uint64_t job_id(const Command& c, const Json& args) {
  for (const auto& spec : c.args)
    if (is_job_id(spec.key)) return args.at(std::string(spec.key)).get<std::uint64_t>();
  return 0;
}

// Numbers every dispatched call, giving the id shown in failure messages.
std::atomic<std::uint64_t> task_counter{0};

// Runs a command body so that nothing it throws crosses the command boundary.
Outcome guarded(const Command& c, App& app, const Args& args, std::uint64_t task) {
  try {
    return c.run(app, args);
  } catch (const std::exception& e) {
    Json message = e.what();
    // what() is dumped as a JSON string, so its quotes and escapes are quoted in the message.
    return fail("task " + std::to_string(task) + " panicked with message " + message.dump());
  } catch (...) {
    return fail("task " + std::to_string(task) + " panicked");
  }
}

}  // namespace

const Json& Args::get(std::string_view key) const {
  if (object_.is_object()) {
    auto it = object_.find(std::string(key));
    if (it != object_.end()) return *it;
  }
  return null_value;
}

// These throw when the key is missing or holds another type. Inside a command body, guarded turns
// that into a failed Outcome.
std::string Args::text(std::string_view key) const { return get(key).get<std::string>(); }
bool Args::flag(std::string_view key) const { return get(key).get<bool>(); }
std::uint64_t Args::u64(std::string_view key) const { return get(key).get<std::uint64_t>(); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Json& v = get(key);
  // An absent key and an explicit null both give nullopt.
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const Json& v = get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  const Json& v = get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return get(key).get<std::vector<std::string>>();
}

const Json& Args::raw(std::string_view key) const { return get(key); }

std::string unavailable_text() {
  return i18n::t("Cette fonction n’est pas encore disponible dans cette version de Zembrol.",
                 "This feature is not available yet in this version of Zembrol.");
}

// The NUL check comes first. Then an empty string and "home/x" both fail as not absolute.
std::optional<std::string> user_path_error(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return i18n::t("Ce chemin contient un caractère nul : il ne désigne aucun élément.",
                   "This path contains a NUL character: it names no item.");
  if (path.empty() || path.front() != '/')
    return i18n::t("Ce chemin n’est pas absolu : donnez le chemin complet, depuis /.",
                   "This path is not absolute: give the full path, starting at /.");
  return std::nullopt;
}

std::string arg_error(std::string_view key, std::string_view command, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

std::string repeated_arg_error(std::string_view command, const RepeatedKey& r) {
  // Names the first key in around when there is one; otherwise it names the repeated key itself.
  return arg_error(r.around.empty() ? r.key : r.around.front(), command, repeated_key_text(r));
}

Result<CallArgs> read_call_args(std::string_view text) {
  CallArgs out;
  // Empty text means no arguments at all, and a parsed JSON null also leaves value at its default.
  if (text.empty()) return out;
  auto parsed = parse_json(text, out.repeated);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_null()) out.value = std::move(*parsed);
  return out;
}

std::optional<std::string> check_args(const Command& c, const CallArgs& call) {
  // A repeated key fails the call before any argument is looked at.
  if (call.repeated) return repeated_arg_error(c.name, *call.repeated);
  const Json& args = call.value;
  for (const auto& spec : c.args) {
    const Json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(std::string(spec.key));
      if (it != args.end()) v = &*it;
    }
    if (optional_kind(spec.kind)) {
      // Optional kinds skip an absent or null value. For required kinds only absence fails here,
      // and a present null goes on to check_value.
      if (!v || v->is_null()) continue;
    } else if (!v) {
      return arg_error(spec.key, c.name,
                       "command " + std::string(c.name) + " missing required key " + std::string(spec.key));
    }
    if (auto r = check_value(spec, *v)) return arg_error(spec.key, c.name, *r);
    // Runs after check_value, so get_ref is only reached on a string.
    if (spec.kind == ArgKind::path)
      if (auto r = user_path_error(v->get_ref<const std::string&>())) return r;
    if (spec.kind == ArgKind::paths)
      for (const auto& p : *v)
        if (auto r = user_path_error(p.get_ref<const std::string&>())) return r;
    // 0 is what a cancel stores: a job started with it could never be told apart from "none".
    if ((c.mode == Mode::start || c.slot) && is_job_id(spec.key) && v->is_number_unsigned() &&
        v->get<std::uint64_t>() == 0) {
      return i18n::t("Identifiant de tâche invalide : 0 est réservé à l’annulation.",
                     "Invalid job id: 0 is reserved for cancelling.");
    }
  }
  return std::nullopt;
}

// Linear search by name. It returns false when no command matches, and reply is not called then.
bool invoke_handler(App& app, std::string_view name, const CallArgs& args, ReplyFn reply) {
  for (const auto& c : command_table())
    if (c.name == name) {
      dispatch(app, c, args, std::move(reply));
      return true;
    }
  return false;
}

bool invoke_handler(App& app, std::string_view name, const Json& args, ReplyFn reply) {
  return invoke_handler(app, name, CallArgs{args, std::nullopt, false}, std::move(reply));
}

void dispatch(App& app, const Command& c, const Json& args, ReplyFn reply) {
  dispatch(app, c, CallArgs{args, std::nullopt, false}, std::move(reply));
}

void dispatch(App& app, const Command& c, const CallArgs& call, ReplyFn reply) {
  switch (c.mode) {
    case Mode::cancel:
      // A cancel still validates its arguments before it touches the slot.
      if (auto err = check_args(c, call)) {
        reply(fail(*err));
        return;
      }
      (app.state().*c.slot).cancel();
      reply(Json(nullptr));
      return;
    case Mode::direct:
    case Mode::start: {
      if (auto err = check_args(c, call)) {
        reply(fail(*err));
        return;
      }
      // Direct and start calls get no Cancel in their Args.
      Args args(call.value, std::nullopt, call.page);
      reply(guarded(c, app, args, ++task_counter));
      return;
    }
    case Mode::pool:
    case Mode::await: {
      // Task numbers are taken in call order, before any work is queued.
      std::uint64_t task = ++task_counter;
      if (c.slot) {
        // The id goes into the slot now, in call order: a later call of the same kind, or its
        // cancel, must win over this one even when this one's work has not started yet.
        if (auto err = check_args(c, call)) {
          reply(fail(*err));
          return;
        }
        // Validation runs on the calling thread here, so the id is known before it is put in the
        // slot.
        Cancel job = (app.state().*c.slot).start(job_id(c, call.value));
        app.run_blocking([&app, &c, args_in = call.value, page = call.page, job, reply = std::move(reply), task] {
          Args args(args_in, job, page);
          reply(guarded(c, app, args, task));
        });
        return;
      }
      // Without a slot, even validation runs on the blocking pool.
      app.run_blocking([&app, &c, call, reply = std::move(reply), task] {
        if (auto err = check_args(c, call)) {
          reply(fail(*err));
          return;
        }
        Args args(call.value, std::nullopt, call.page);
        reply(guarded(c, app, args, task));
      });
      return;
    }
  }
}

}  // namespace zembrol
