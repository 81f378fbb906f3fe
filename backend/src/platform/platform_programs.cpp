// Running other programs, the user's shell, running processes and the file manager.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/session_bus.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

#include <glib.h>

extern char** environ;

namespace zembrol::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Environment variables that carry the AI providers' keys: no child ever sees them.
constexpr const char* ai_key_variables[] = {"ANTHROPIC_API_KEY"};

// Copies this process's environment without the listed key variables, then applies each change in
// order. A change removes every entry with that name and sets it again when a value is given, so a
// change with no value only unsets. A later change to the same name overrides an earlier one.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> env;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool secret = false;
    for (const char* k : ai_key_variables) secret = secret || name_of(entry) == k;
    if (!secret) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The char pointers point into the given strings, so those strings must stay alive and unmodified
// while the pointers are used. The trailing null ends the array, as argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// pipe hands the output back through a read end, null discards it, and inherit leaves the caller's
// descriptor in place.
enum class Output { pipe, null, inherit };

// Where the child stands among the processes: in the caller's group, in a group of its own
// (so a time limit can kill all it started), or in a session of its own (detached from ours).
enum class Group { same, own, session };

// Holds the child's pid and the parent's read ends of its pipes. The caller must reap the pid and
// close any read end that is not -1.
struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read ends, -1 when not piped
  int err = -1;
};

// Starts the program; the errno value when it cannot be started.
std::variant<Spawned, int> spawn(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes,
                                 const std::optional<fs::path>& cwd, Output out, Output err, Group group) {
  // argv[0] is the program text exactly as it was given.
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto env_text = child_environment(env_changes);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);

  // The pipes are made with O_CLOEXEC so their ends do not leak into other programs. The child
  // gets its copies through dup2, which does not carry the flag over.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  // If the second pipe fails, the first pipe is closed as well before the errno is returned.
  if ((out == Output::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (err == Output::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int e = errno;
    close_all();
    return e;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is always /dev/null, so a child that reads it gets end of file instead of
  // waiting on this process's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto wire = [&](int target, Output mode, int write_end) {
    if (mode == Output::pipe) posix_spawn_file_actions_adddup2(&actions, write_end, target);
    else if (mode == Output::null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  };
  wire(1, out, out_pipe[1]);
  wire(2, err, err_pipe[1]);
  // Every descriptor above 2 is closed in the child, so only the three standard streams cross
  // over.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no signals blocked and every signal at its default action, whatever this
  // process has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group == Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  } else if (group == Group::session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = -1;
  // A name without "/" is searched on PATH; a name containing "/" is run as given.
  int rc = program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // rc holds an errno-style code. Every pipe end is closed so that nothing stays open after a
  // failed start.
  if (rc != 0) {
    close_all();
    return rc;
  }
  // The parent drops its write ends, so the read ends see end of file once the child, and anything
  // it handed them to, has closed its copies.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  return Spawned{pid, out_pipe[0], err_pipe[0]};
}

// Reaps a child that nobody waits for, so it does not stay a zombie.
void reap_later(pid_t pid) {
  // A detached thread waits for the pid. If the thread cannot be created, the exception is
  // swallowed and the child is left unreaped.
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
}

// Clamped to the range 0 to 1,000,000 ms so it fits poll's int timeout; a deadline already past
// gives 0.
int milliseconds_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

// Started with a program (not waited for), its output and input on /dev/null.
Result<pid_t> launch(const std::string& program, const std::vector<std::string>& args) {
  // The program stays in the caller's process group with its output discarded. The caller must
  // reap the pid that is returned.
  auto started = spawn(program, args, {}, std::nullopt, Output::null, Output::null, Group::same);
  if (auto* e = std::get_if<int>(&started)) return fail(os::error_text(*e));
  return std::get<Spawned>(started).pid;
}

std::string lossy(const std::string& bytes) { return os::utf8_lossy(bytes); }

}  // namespace

// Returns the errno when the program cannot be started, otherwise its captured output and how it
// ended. The child runs in its own process group so that a timeout can kill it together with
// everything it started. The streams are read until both close, or until the linger period after
// the child is reaped, and the child is then waited for.
std::variant<RunOutput, int> run_or_errno(const RunSpec& spec) {
  auto mode = [](bool capture) { return capture ? Output::pipe : Output::null; };
  auto started = spawn(spec.program, spec.args, spec.env, spec.cwd, mode(spec.capture_stdout),
                       mode(spec.capture_stderr), Group::own);
  if (auto* e = std::get_if<int>(&started)) return *e;
  Spawned child = std::get<Spawned>(started);

  RunOutput result;
  // A zero or negative timeout means there is no limit.
  bool limited = spec.timeout.count() > 0;
  auto deadline = Clock::now() + spec.timeout;
  // A child that has ended may leave descendants holding its pipes; they get this long to close
  // them, then the pipes are dropped.
  constexpr auto linger = std::chrono::milliseconds(500);
  std::optional<Clock::time_point> drain_until;
  bool reaped = false;
  int status = 0;

  // ECHILD also counts as reaped, so the loops end even when the child can no longer be waited
  // for.
  auto try_reap = [&](bool block) {
    if (reaped) return;
    for (;;) {
      pid_t r = ::waitpid(child.pid, &status, block ? 0 : WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      if (r == child.pid || (r < 0 && errno == ECHILD)) reaped = true;
      return;
    }
  };
  // A negative pid makes kill reach the whole process group. timed_out is set first, which stops
  // the callers from killing a second time.
  auto kill_group = [&] {
    result.timed_out = true;
    ::kill(-child.pid, SIGKILL);
  };

  int fds[2] = {child.out, child.err};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  // When neither stream is piped, this loop is skipped and only the wait below runs.
  while (fds[0] >= 0 || fds[1] >= 0) {
    // The child's end is noticed by polling its status now and then: its pipes may outlive it.
    int wait = 100;
    if (limited && !result.timed_out) wait = std::min(wait, milliseconds_until(deadline));
    if (drain_until) wait = std::min(wait, milliseconds_until(*drain_until));
    pollfd p[2];
    int n = 0, which[2];
    for (int k = 0; k < 2; ++k)
      if (fds[k] >= 0) {
        p[n] = {fds[k], POLLIN, 0};
        which[n++] = k;
      }
    // poll wakes at least every 100 ms, and sooner when the deadline or the end of the linger
    // period is nearer.
    int rc = ::poll(p, static_cast<nfds_t>(n), wait);
    // EINTR simply starts another round; any other poll error stops the reading.
    if (rc < 0 && errno != EINTR) break;
    for (int i = 0; rc > 0 && i < n; ++i) {
      // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and closes that
      // stream.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int k = which[i];
      // A read of 0, or an error other than EINTR or EAGAIN, closes that stream. Those two errors
      // keep the stream for the next round.
      ssize_t got = ::read(fds[k], buf, sizeof buf);
      if (got > 0) sinks[k]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[k]);
        fds[k] = -1;
      }
    }
    if (limited && !result.timed_out && Clock::now() >= deadline) kill_group();
    try_reap(false);
    // Once the child is reaped, the pipes get 500 ms more to drain. After that, pipes still held
    // open by its descendants are abandoned.
    if (reaped && !drain_until) drain_until = Clock::now() + linger;
    if (drain_until && Clock::now() >= *drain_until) break;
  }
  // Read ends still open after an early break are closed here.
  for (int fd : fds)
    if (fd >= 0) ::close(fd);

  // Both streams closed but the child still runs: wait for it within the limit. A child that
  // closed its streams is usually ending, so the first looks come soon after each other.
  auto pause = std::chrono::microseconds(50);
  // Backoff between checks: 50, 100, 200 microseconds and so on, capped at 10 ms with a time limit
  // or 20 ms without one.
  const auto longest = std::chrono::microseconds(limited ? 10000 : 20000);
  while (!reaped) {
    // The deadline can also pass during this wait, after the streams have closed.
    if (limited && !result.timed_out && Clock::now() >= deadline) kill_group();
    if (result.timed_out) {
      // Killed; a process stuck in the kernel (a dead network mount) may still not end at once.
      auto give_up = Clock::now() + std::chrono::seconds(2);
      while (!reaped && Clock::now() < give_up) {
        try_reap(false);
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // A killed child still alive after two seconds is handed to a background reaper. The result
      // then comes back with timed_out set but no exit code or signal.
      if (!reaped) {
        reap_later(child.pid);
        return result;
      }
      break;
    }
    try_reap(false);
    if (!reaped) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, longest);
    }
  }
  // A normal exit fills exit_code and a death by signal fills signal; for example, a timeout's
  // SIGKILL gives signal 9.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Same as run_or_errno, except that a failure to start becomes an error text prefixed with the
// program name.
Result<RunOutput> run(const RunSpec& spec) {
  auto r = run_or_errno(spec);
  if (auto* e = std::get_if<int>(&r)) return fail(spec.program + ": " + os::error_text(*e));
  return std::get<RunOutput>(std::move(r));
}

// Succeeds only when success() holds on the result, and returns standard output passed through
// utf8_lossy. A failure message names the program.
Result<std::string> command_output(const RunSpec& spec) {
  auto r = run(spec);
  if (!r) return fail(r.error());
  if (!r->success())
    return fail(i18n::format(i18n::t("{} a renvoyé un code d'erreur", "{} returned an error code"), {spec.program}));
  return lossy(r->out);
}

// Standard error is not captured; every other field keeps RunSpec's defaults.
Result<std::string> command_output(const std::string& program, const std::vector<std::string>& args) {
  RunSpec spec;
  spec.program = program;
  spec.args = args;
  spec.capture_stderr = false;
  return command_output(spec);
}

// Looks for git by running "git --version" with both streams discarded and a 30-second limit. The
// bare name "git" is returned, not a path, so later runs look it up on PATH again.
std::optional<std::string> git_binary() {
  RunSpec spec;
  spec.program = "git";
  spec.args = {"--version"};
  spec.capture_stdout = false;
  spec.capture_stderr = false;
  spec.timeout = std::chrono::seconds(30);
  auto r = run(spec);
  if (r && r->success()) return std::string("git");
  return std::nullopt;
}

// A name containing "/" is checked directly. Otherwise each PATH entry is tried in order, with a
// fixed list used when PATH is unset. A candidate must be a regular file the user may execute.
std::optional<fs::path> find_program(std::string_view name) {
  auto runnable = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (runnable(fs::path(name))) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t i = 0;
  // Testing `i <= size` lets a trailing ":" give a last empty entry; for example, "/bin:" tries
  // /bin/name and then ./name.
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string_view::npos) j = dirs.size();
    // An empty entry means the working folder, as for the shell.
    std::string_view dir = dirs.substr(i, j - i);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    if (runnable(candidate)) return candidate;
    i = j + 1;
  }
  return std::nullopt;
}

// Starts the program in a new session with its output discarded, detached from this process's
// session. A background thread reaps it when it ends.
Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  auto started = spawn(program, args, {}, std::nullopt, Output::null, Output::null, Group::session);
  if (auto* e = std::get_if<int>(&started)) return fail(os::error_text(*e));
  reap_later(std::get<Spawned>(started).pid);
  return ok();
}

// Returns the first candidate that exists as a regular file, otherwise the bare name for a PATH
// lookup. Whether the file can be executed is not checked.
std::string executable(const std::string& name, const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    struct stat st;
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c.string();
  }
  return name;
}

namespace {

// SHELL is used only when it is absolute and executable; otherwise the program is /bin/sh.
std::string shell_program() {
  const char* shell = std::getenv("SHELL");
  if (shell && shell[0] == '/' && ::access(shell, X_OK) == 0) return shell;
  return "/bin/sh";
}

// The last `keep` lines of a text (a line ends at "\n", a "\r" before it is dropped), joined by "\n".
std::string last_lines(const std::string& text, std::size_t keep) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // A final newline adds no empty line because the loop stops on an empty rest. For example,
  // "a\r\nb\nc\n" with keep 2 gives "b\nc".
  std::size_t from = lines.size() > keep ? lines.size() - keep : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

// Runs the line through the user's shell with -c, in cwd when one is given. The message comes back
// as program_lines builds it.
Result<std::string> user_shell(const std::string& command_line, const std::optional<fs::path>& cwd) {
  RunSpec spec;
  spec.program = shell_program();
  spec.args = {"-c", command_line};
  spec.cwd = cwd;
  // Package-manager cache commands may take a while; a line that hangs is still ended.
  spec.timeout = std::chrono::minutes(10);
  return program_lines(spec);
}

// On success or failure alike, the text is the last six lines of standard output followed by
// standard error. A failing command with no output gets a generic message instead.
Result<std::string> program_lines(const RunSpec& spec) {
  auto ran = run_or_errno(spec);
  if (auto* e = std::get_if<int>(&ran)) return fail(os::error_text(*e));
  auto* r = &std::get<RunOutput>(ran);
  // The two streams are joined in that order, not interleaved as they were written.
  std::string lines = last_lines(lossy(r->out) + lossy(r->err), 6);
  if (r->success()) return lines;
  if (!lines.empty()) return fail(lines);
  return fail(i18n::t("La commande a échoué.", "The command failed."));
}

// Scans each numeric /proc entry and takes both its comm name and the base name of its exe link.
// Names are lower-cased and lose any ".exe" endings, so "Foo.EXE" and a process named foo both
// count as "foo". Entries whose exe link cannot be read add only their comm name.
Processes processes() {
  Processes out;
  auto add = [&](std::string name) {
    name = os::lower(name);
    while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    if (!name.empty()) out.names.insert(std::move(name));
  };
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    if (auto comm = os::read_file(base + "/comm"); comm) {
      std::string c = *comm;
      while (!c.empty() && c.back() == '\n') c.pop_back();
      add(c);
    }
    char target[4096];
    // One byte of the buffer is held back and the length comes from n, since readlink does not
    // null-terminate. Targets longer than 4095 bytes are cut off.
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<std::size_t>(n));
      constexpr std::string_view deleted = " (deleted)";
      // The kernel appends " (deleted)" to the link of an executable removed from disk. It is
      // stripped so that the name still matches.
      if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      add(fs::path(exe).filename().string());
      out.executables.push_back(std::move(exe));
    }
  }
  ::closedir(proc);
  return out;
}

std::set<std::string> running_apps() { return processes().names; }

// Maps each requested path to the comm name of a process, other than this one, that has it open,
// found by reading every /proc/<pid>/fd link. A path must match the link text exactly, and only
// the first process found for a path is kept. Processes whose fd folder cannot be opened are
// skipped.
std::map<std::string, std::string> open_files(const std::vector<std::string>& paths) {
  std::map<std::string, std::string> held;
  if (paths.empty()) return held;
  std::set<std::string> wanted(paths.begin(), paths.end());
  std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return held;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || self == e->d_name) continue;
    std::string base = std::string("/proc/") + e->d_name;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    std::optional<std::string> name;
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[4096];
      ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      std::string t(target, static_cast<std::size_t>(n));
      if (!wanted.count(t) || held.count(t)) continue;
      // The process name is read lazily, once per process, and only when that process holds a
      // wanted file.
      if (!name) {
        auto comm = os::read_file(base + "/comm");
        name = comm ? os::utf8_lossy(*comm) : std::string();
        while (!name->empty() && name->back() == '\n') name->pop_back();
      }
      held[t] = *name;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return held;
}

// Asks the desktop's file manager over the session bus to show the item. If the URI cannot be
// built or the call fails, the parent folder is opened with xdg-open instead, or "/" when there is
// no parent.
Status reveal(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return fail(os::error_text(ec.value()));
  if (gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr)) {
    os::BusCall call{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     "org.freedesktop.FileManager1", "ShowItems",
                     {std::vector<std::string>{uri}, std::string()}, 3000};
    g_free(uri);
    if (os::session_call(call)) return ok();
  }
  fs::path parent = absolute.parent_path();
  auto pid = launch("xdg-open", {parent.empty() ? std::string("/") : parent.string()});
  if (!pid) return fail(pid.error());
  reap_later(*pid);
  return ok();
}

// Sends a desktop notification over the session bus with an expiry of -1. Success is judged only
// by the reply text being longer than two characters and starting with "(".
bool notify(const std::string& title, const std::string& body) {
  os::BusCall call{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "org.freedesktop.Notifications", "Notify",
                   {std::string("Zembrol"), std::uint32_t{0}, std::string(), title, body, std::vector<std::string>{},
                    os::NoHints{}, std::int32_t{-1}},
                   5000};
  auto reply = os::session_call(call);
  return reply && reply->size() > 2 && reply->front() == '(';
}

namespace {

// The extension of a file name, lower-cased: none without a dot or when the only dot comes first.
std::string extension_of(const fs::path& path) {
  // For example, "Photo.JPG" gives "jpg", ".bashrc" gives "" and "a.tar.gz" gives "gz".
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return os::lower(name.substr(dot + 1));
}

// The list is matched against the lower-cased extension, so "RUN.SH" is refused as well.
bool refused_kind(const fs::path& path) {
  static const char* const refused[] = {
      "exe", "com",  "bat", "cmd", "msi", "msp",  "scr",     "pif",      "cpl",     "ps1",
      "psm1", "vbs", "vbe", "js",  "jse", "wsf",  "wsh",     "hta",      "lnk",     "url",
      "reg", "jar",  "sh",  "bash", "run", "desktop", "appimage", "command", "app", "py"};
  std::string ext = extension_of(path);
  if (ext.empty()) return false;
  for (const char* r : refused)
    if (ext == r) return true;
  return false;
}

}  // namespace

// Checks both the given name and its canonical target against the refused extensions. The target
// must then be a folder or a regular file with no execute bit. Only after that is xdg-open
// launched, and the caller gets its pid to reap.
Result<pid_t> preview(const fs::path& path) {
  const char* refusal = i18n::t("Aperçu indisponible pour un programme, un script ou un raccourci : rien n'a été lancé.",
                                "No preview for a program, script or shortcut: nothing was launched.");
  if (refused_kind(path)) return fail(refusal);
  // A harmless name may be a link to a program: what is opened is the resolved target, and the
  // target itself must be a folder or a plain, non-executable file.
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return fail(os::error_text(ec.value()));
  if (refused_kind(target)) return fail(refusal);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return fail(os::error_text(errno));
  bool folder = S_ISDIR(st.st_mode);
  // Any of the three execute bits refuses the file; for example, mode 0644 passes and 0744 does
  // not.
  bool plain = S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
  if (!folder && !plain) return fail(refusal);
  return launch("xdg-open", {target.string()});
}

Status open_url(const std::string& url) {
  auto pid = launch("xdg-open", {url});
  if (!pid) return fail(pid.error());
  reap_later(*pid);
  return ok();
}

std::string trash_name() { return i18n::t("Corbeille", "Trash"); }

std::string file_manager() { return i18n::t("le gestionnaire de fichiers", "the file manager"); }

std::string permission_hint() {
  return i18n::t(
      "Clic droit sur le dossier › Propriétés › Permissions dans le gestionnaire de fichiers pour donner l'accès en "
      "lecture à votre compte, ou lancez Zembrol avec un compte qui peut lire ce dossier.",
      "Right-click the folder › Properties › Permissions in the file manager to give your account read access, or "
      "run Zembrol with an account that can read this folder.");
}

}  // namespace zembrol::platform
