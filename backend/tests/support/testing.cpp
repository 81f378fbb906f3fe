#include "support/testing.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace zembrol::testing {

namespace fs = std::filesystem;

namespace {

// Records the old value, or that there was none, before overwriting, so that the destructor can
// put each variable back or unset it.
void set_env(std::map<std::string, std::string>& saved, std::vector<std::string>& unset, const std::string& name,
             const std::string& value) {
  if (const char* old = std::getenv(name.c_str())) saved.emplace(name, old);
  else unset.push_back(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Gives back write access to folders a test made read-only, so that the tree can be removed.
void remove_made_tree(const fs::path& root) {
  // The recursive iterator reaches a folder before it descends into it, so owner rwx is added just
  // in time for the descent. Links are left alone so that their targets keep their modes. The
  // error_code overloads keep this from throwing inside destructors.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root, ec);
}

}  // namespace

TempHome::TempHome() {
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder with owner-only
  // access.
  std::string templ = (fs::temp_directory_path() / "zembrol-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  for (const char* d : {".local/share", ".config", ".cache", "run"}) fs::create_directories(root_ / d);
  // The runtime folder gets exactly 0700, the mode the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  set_env(saved_, unset_, "HOME", root_.string());
  set_env(saved_, unset_, "XDG_DATA_HOME", (root_ / ".local/share").string());
  set_env(saved_, unset_, "XDG_CONFIG_HOME", (root_ / ".config").string());
  set_env(saved_, unset_, "XDG_CACHE_HOME", (root_ / ".cache").string());
  set_env(saved_, unset_, "XDG_RUNTIME_DIR", (root_ / "run").string());
}

TempHome::~TempHome() {
  // Each variable set in the constructor is in exactly one of saved_ and unset_, so each is either
  // restored or removed.
  for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  for (const auto& k : unset_) ::unsetenv(k.c_str());
  remove_made_tree(root_);
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::error_code ec;
  // /dev/shm is used only when it is a folder this process can write to; otherwise the system temp
  // folder is used.
  const bool shm = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
  std::string templ = ((shm ? fs::path("/dev/shm") : fs::temp_directory_path()) / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  // mkdtemp created the folder as 0700, which would keep other users out.
  fs::permissions(root_, fs::perms(0755));
}

ScratchDir::~ScratchDir() { remove_made_tree(root_); }

void make_chain(const fs::path& root, int depth) {
  // Every step works through a descriptor of the previous folder, so no path ever grows with
  // depth. With depth 2 this gives root/f, root/d/f and root/d/d.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    // On failure ASSERT_EQ returns from this function at once, so the chain stays partly built.
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

void remove_chain(const fs::path& root, int depth) {
  // First follows "d" depth times down to the deepest folder.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  // Then climbs back one level at a time, removing each level's "f" and the "d" it just left, and
  // lastly root's own "f".
  for (int i = 0; i < depth; ++i) {
    ::unlinkat(fd, "f", 0);
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  ::unlinkat(fd, "f", 0);
  ::close(fd);
}

FdLimit::FdLimit(rlim_t soft) {
  ::getrlimit(RLIMIT_NOFILE, &saved_);
  struct rlimit low = saved_;
  // Only the soft limit changes, and it never rises: 64 against a current 1024 gives 64, while
  // 4096 against 1024 leaves 1024.
  low.rlim_cur = std::min(soft, saved_.rlim_cur);
  ::setrlimit(RLIMIT_NOFILE, &low);
}

FdLimit::~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

fs::path TempHome::data_folder() const { return root_ / ".local/share/com.zembrol.desktop"; }

fs::path TempHome::write(const fs::path& relative, const std::string& content) const {
  // A relative path is taken inside the temporary home.
  fs::path p = relative.is_absolute() ? relative : root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

// Keeps only the lines whose "cmd" field equals cmd; event lines have no "cmd" field and so never
// match.
std::vector<Json> InvokeOutput::replies(const std::string& cmd) const {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains("cmd") && l["cmd"] == cmd) out.push_back(l);
  return out;
}

Json InvokeOutput::reply(const std::string& cmd) const {
  auto r = replies(cmd);
  return r.empty() ? Json() : r.front();
}

std::vector<Json> InvokeOutput::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains("event") && l["event"] == name) out.push_back(l);
  return out;
}

namespace {

// argv for zembrol-invoke with the given options; the strings must outlive the call.
std::vector<char*> invoke_argv(const std::vector<std::string>& options) {
  // The pointers point into options, so the vector is valid only while options lives; the final
  // nullptr ends the list as execv requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("zembrol-invoke"));
  for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// mkstemp creates the file, so the path names an existing empty file once its descriptor is
// closed.
std::string temp_file(const char* stem) {
  std::string templ = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  int fd = ::mkstemp(templ.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return templ;
}

// A line that is not JSON fails the test and is dropped, so the lines that follow keep their
// order.
std::vector<Json> parse_lines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = parse_json(line, false);
    if (parsed) out.push_back(*parsed);
    else ADD_FAILURE() << "zembrol-invoke printed a line that is not JSON: " << line;
  }
  return out;
}

}  // namespace

InvokeOutput invoke(const std::vector<std::string>& input_lines, const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& options) {
  // The three files already exist, so the child can open them without O_CREAT.
  const std::string in_file = temp_file("zembrol-in");
  const std::string out_file = temp_file("zembrol-out");
  const std::string err_file = temp_file("zembrol-err");
  std::string input;
  for (const auto& l : input_lines) input += l + "\n";
  write(in_file, input);
  auto argv = invoke_argv(options);

  pid_t pid = ::fork();
  // The child points its stdin, stdout and stderr at the files, adds env, and execs; 127 is its
  // exit status when exec fails.
  if (pid == 0) {
    int in = ::open(in_file.c_str(), O_RDONLY), out = ::open(out_file.c_str(), O_WRONLY),
        err = ::open(err_file.c_str(), O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The variables are set only in the child, so the test process keeps its own environment.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(ZEMBROL_INVOKE, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);

  InvokeOutput out;
  // A child ended by a signal has no exit status and reports -1.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.lines = parse_lines(read_text(out_file));
  out.stderr_text = read_text(err_file);
  fs::remove(in_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return out;
}

InvokeSession::InvokeSession(const std::map<std::string, std::string>& env, const std::vector<std::string>& options) {
  err_file_ = temp_file("zembrol-err");
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's ends out of the exec'd program; the copies made by dup2 onto 0
  // and 1 do not keep the flag. Without it, the child holding the write end of its own stdin would
  // never see end of input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  auto argv = invoke_argv(options);
  pid_ = ::fork();
  if (pid_ == 0) {
    int err = ::open(err_file_.c_str(), O_WRONLY);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(ZEMBROL_INVOKE, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

InvokeSession::~InvokeSession() {
  if (to_ >= 0) ::close(to_);
  if (pid_ > 0) {
    // The end of input lets it finish as it would; one that does not within a few seconds is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Closing to_ above gave the child end of input; the loop polls for its exit for up to 5 s and
    // then kills it.
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      // Its output is drained so that it never blocks on a full pipe.
      char chunk[65536];
      pollfd p{from_, POLLIN, 0};
      // After end of output, poll returns at once and read gives 0, so the short sleep keeps the
      // loop from spinning.
      if (::poll(&p, 1, 20) > 0 && ::read(from_, chunk, sizeof chunk) <= 0) ::usleep(20000);
    }
  }
  if (from_ >= 0) ::close(from_);
  std::error_code ec;
  fs::remove(err_file_, ec);
}

void InvokeSession::send(const std::string& line) {
  std::string text = line + "\n";
  // A short or failed write fails the test instead of throwing.
  if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
}

Json InvokeSession::call(const std::string& cmd, const Json& args) {
  Json line = Json::object();
  line["cmd"] = cmd;
  line["args"] = args;
  send(line.dump());
  // The reply is the first line whose "cmd" equals this command; lines that come earlier stay in
  // kept_.
  return wait_for([&](const Json& l) { return l.contains("cmd") && l["cmd"] == cmd; });
}

Json InvokeSession::request(const std::string& line) {
  send(line);
  // Takes the next reply of any command, for input lines not built by call.
  return wait_for([](const Json& l) { return l.contains("cmd"); });
}

Json InvokeSession::event(const std::string& name, const std::function<bool(const Json&)>& match) {
  Json e = wait_for([&](const Json& l) {
    return l.contains("event") && l["event"] == name && (!match || match(l["payload"]));
  });
  // A timeout gives null, and otherwise the event's payload is returned.
  return e.is_null() ? e : e["payload"];
}

// Returns false once the deadline has passed or the pipe has ended; a poll that times out with
// nothing to read returns true, and the next call then sees the deadline.
bool InvokeSession::read_more(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{from_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
  char chunk[65536];
  ssize_t n = ::read(from_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  // Only complete lines are parsed; a trailing partial line stays in buffer_ until its newline
  // arrives. Each parsed line goes to all_ for finish and to kept_ for wait_for.
  for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
    auto parsed = parse_json(std::string_view(buffer_).substr(0, nl), false);
    if (parsed) {
      all_.push_back(*parsed);
      kept_.push_back(std::move(*parsed));
    } else {
      ADD_FAILURE() << "zembrol-invoke printed a line that is not JSON: " << buffer_.substr(0, nl);
    }
    buffer_.erase(0, nl + 1);
  }
  return true;
}

// looked persists across reads, so lines that have already been rejected are not tested again in
// this call.
Json InvokeSession::wait_for(const std::function<bool(const Json&)>& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t looked = 0;
  while (true) {
    for (; looked < kept_.size(); ++looked)
      if (want(kept_[looked])) {
        Json found = std::move(kept_[looked]);
        // The line leaves kept_ but stays in all_.
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(looked));
        return found;
      }
    if (!read_more(deadline)) {
      ADD_FAILURE() << "zembrol-invoke printed no awaited line within 30 s (or ended)";
      return Json();
    }
  }
}

InvokeOutput InvokeSession::finish() {
  ::close(to_);
  to_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads until the output ends or 30 s pass.
  while (read_more(deadline)) {
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // With pid_ at -1 and to_ at -1, the destructor neither waits again nor closes the pipe twice.
  pid_ = -1;
  InvokeOutput out;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.lines = all_;
  out.stderr_text = read_text(err_file_);
  return out;
}

KeyringRun run_in_keyring_session(const std::string& gtest_filter, const std::string& flag) {
  std::error_code ec;
  // The test program runs itself again through /proc/self/exe.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) ADD_FAILURE() << "cannot find the test program";
  platform::RunSpec spec;
  spec.program = "dbus-run-session";
  // The keyring reads its password on standard input; ours is /dev/null, so it is piped in.
  spec.args = {"--", "sh", "-c",
               "printf %s \"$ZEMBROL_TEST_KEYRING_PASSWORD\" | "
               "gnome-keyring-daemon --unlock --components=secrets >\"$HOME/keyring.log\" 2>&1 || exit 90; "
               "exec \"$ZEMBROL_TEST_SELF\" --gtest_filter=\"$ZEMBROL_TEST_FILTER\""};
  // The password reaches the shell through the environment and is piped into the daemon. The shell
  // exits 90 when the daemon fails, and otherwise replaces itself with the test program run under
  // the filter.
  spec.env = {{flag, "1"},
              {"ZEMBROL_TEST_KEYRING_PASSWORD", "correct horse battery staple"},
              {"ZEMBROL_TEST_SELF", self.string()},
              {"ZEMBROL_TEST_FILTER", gtest_filter},
              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
              {"DISPLAY", std::nullopt}};
  spec.timeout = std::chrono::seconds(180);
  KeyringRun run;
  auto r = platform::run(spec);
  if (!r.ok()) {
    ADD_FAILURE() << r.error() << " (is dbus installed?)";
    return run;
  }
  // 90 is the shell's own exit for a keyring that failed to start, so the daemon's log is shown.
  if (r->exit_code == 90) {
    const char* home = std::getenv("HOME");
    ADD_FAILURE() << "gnome-keyring-daemon did not start: " << slurp(fs::path(home ? home : "") / "keyring.log");
  }
  run.exit_code = r->exit_code;
  // Standard output comes first, then standard error, joined into one string.
  run.out = r->out + r->err;
  return run;
}

bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // A new mount namespace keeps the propagation it inherits, so the recursive private remount is
  // what stops mounts from reaching other namespaces.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void build_tree(const fs::path& root, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    // " -> " is checked first, so a link line is never read as a folder or a file. The target is
    // written as given.
    if (auto arrow = line.find(" -> "); arrow != std::string::npos) {
      fs::path link = root / line.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(line.substr(arrow + 4), link);
    } else if (line.ends_with('/')) {
      fs::create_directories(root / line);
    } else {
      fs::create_directories((root / line).parent_path());
      std::ofstream(root / line) << "x";
    }
  }
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void write_program(const fs::path& path, const std::string& script) {
  write(path, script);
  // Mode 0755, so that other users can run it too.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

PathFirst::PathFirst(const fs::path& folder, bool only) {
  const char* old = std::getenv("PATH");
  saved_ = old ? old : "";
  // With folder /t/bin and a PATH of /usr/bin, PATH becomes /t/bin:/usr/bin, or just /t/bin with
  // only.
  std::string value = only ? folder.string() : folder.string() + ":" + saved_;
  ::setenv("PATH", value.c_str(), 1);
}

PathFirst::~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened yields an empty stream and so "".
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void set_age(const fs::path& path, std::int64_t seconds_ago) {
  struct timespec times[2];
  // Both access and modification times are set to whole seconds; 3600 gives one hour before now.
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ADD_FAILURE() << "utimensat " << path;
}

Json as_nobody(const std::function<Json()>& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return nullptr;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string text = "null";
    // The group is dropped before the user, because after setuid the call to setgid would no
    // longer be allowed; the getuid check confirms the drop. Otherwise the parent receives "null".
    if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::getuid() != 0) {
      Json out = Json::object();
      // Wrapping the value as {"value": …} lets any Json come back through the pipe, and _exit
      // keeps the child from running the parent's exit handlers.
      out["value"] = body();
      text = out.dump();
    }
    (void)!::write(pipefd[1], text.data(), text.size());
    ::close(pipefd[1]);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return nullptr;
  return (*parsed)["value"];
}

bool run_git(const fs::path& dir, const std::vector<std::string>& args) {
  platform::RunSpec spec;
  spec.program = "git";
  spec.args = {"-C", dir.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(30);
  auto r = platform::run(spec);
  // True only when git could be run and its run succeeded.
  return r && r->success();
}

std::string read_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    // The test is failed and "" is returned, so the caller goes on with empty text.
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace zembrol::testing
