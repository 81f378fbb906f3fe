#pragma once
// Shared test helpers: a private HOME with its XDG folders, and runs of zembrol-invoke.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/types.h>

#include "core/json_io.hpp"

namespace zembrol::testing {

// A temporary folder used as HOME, with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR inside it. The environment of the test process is set while it lives and
// restored afterwards; the folder is removed.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // $XDG_DATA_HOME/com.zembrol.desktop (not created).
  std::filesystem::path data_folder() const;
  // Writes a file (parents created) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> saved_;
  std::vector<std::string> unset_;
};

// A temporary folder that an unprivileged user may enter (mode 0755), in memory on /dev/shm when
// there is one: deep and wide trees build and go away much faster there than on a busy disk.
// Removed afterwards with whatever a test made unreadable inside it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Builds a chain of `depth` folders named "d" below `root`, each holding a file "f", through
// descriptors (the full path may be far longer than PATH_MAX); `remove_chain` takes it away.
void make_chain(const std::filesystem::path& root, int depth);
void remove_chain(const std::filesystem::path& root, int depth);

// Lowers the soft limit of open descriptors while it lives.
class FdLimit {
 public:
  explicit FdLimit(rlim_t soft);
  ~FdLimit();
  FdLimit(const FdLimit&) = delete;
  FdLimit& operator=(const FdLimit&) = delete;

 private:
  struct rlimit saved_;
};

struct InvokeOutput {
  std::vector<Json> lines;  // every printed line, in order
  std::string stderr_text;
  int exit_code = -1;

  // The reply lines of one command name, in order.
  std::vector<Json> replies(const std::string& cmd) const;
  // The first reply of a command (a null Json when there is none).
  Json reply(const std::string& cmd) const;
  std::vector<Json> events(const std::string& name) const;
};

// Runs zembrol-invoke with the given JSON lines on stdin, in the current environment plus `env`,
// with the test-only `options` on its command line.
InvokeOutput invoke(const std::vector<std::string>& input_lines,
                    const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& options = {});

// One zembrol-invoke process fed line by line, so that a test can act between two commands or
// wait for a job's event first. Every wait has a time limit (30 s): a command that blocks fails
// the test instead of hanging it. Lines printed while waiting for another are kept, in order.
class InvokeSession {
 public:
  explicit InvokeSession(const std::map<std::string, std::string>& env = {},
                         const std::vector<std::string>& options = {});
  ~InvokeSession();
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;

  // Sends one input line as it is.
  void send(const std::string& line);
  // Sends {"cmd": cmd, "args": args} and returns its reply line.
  Json call(const std::string& cmd, const Json& args = Json::object());
  // Sends a line and returns the next reply line ({"cmd": …}).
  Json request(const std::string& line);
  // The first line, kept or still to come, that satisfies `want`; a null Json after the limit.
  Json wait_for(const std::function<bool(const Json&)>& want);
  // The payload of the first event of that name whose payload satisfies `match`.
  Json event(const std::string& name, const std::function<bool(const Json&)>& match = nullptr);
  // Ends the input, waits for the process and returns every line it printed (kept ones first)
  // with its standard error.
  InvokeOutput finish();

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::filesystem::path err_file_;
  std::string buffer_;
  std::vector<Json> kept_;
  std::vector<Json> all_;
};

// Runs this test program again, with `gtest_filter`, inside a private session bus that holds an
// unlocked gnome-keyring, with `flag`=1 in its environment; the keyring lives in the current HOME.
// Fails the calling test when the session or the keyring cannot start.
struct KeyringRun {
  int exit_code = -1;
  std::string out;  // the child's standard output and error
};
KeyringRun run_in_keyring_session(const std::string& gtest_filter, const std::string& flag);

// Moves the test process into a mount namespace of its own, so that mounts made by its tests are
// seen by nobody else; false where that is not allowed. Call it once, before any thread starts.
bool enter_private_mount_namespace();

// Builds a tree from lines: "a/b/" is a folder, "a/f" a file holding "x", "a/l -> target" a
// symbolic link.
void build_tree(const std::filesystem::path& root, const std::vector<std::string>& lines);

// Writes a file, its folders created first.
void write(const std::filesystem::path& path, const std::string& text);
// Writes an executable script (mode 0755), its folders created first: a stand-in program.
void write_program(const std::filesystem::path& path, const std::string& script);

// While it lives, `folder` comes first on PATH (with `only`, it is all of PATH, so no program of
// the machine is found; stand-ins then set their own PATH); the former PATH is restored
// afterwards.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& folder, bool only = false);
  ~PathFirst();
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string saved_;
};

// A file's bytes; "" when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// Sets the modification and access times of a path (a final link itself) to `seconds_ago` before now.
void set_age(const std::filesystem::path& path, std::int64_t seconds_ago);

// Runs `body` in a forked child as the unprivileged user 65534 and returns its value; null when
// the child cannot drop to that user (not root) or its value does not come back.
Json as_nobody(const std::function<Json()>& body);

// Runs git with `-C dir` and the arguments; whether it exited 0.
bool run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Reads a whole file; fails the test when it cannot.
std::string read_text(const std::filesystem::path& path);

}  // namespace zembrol::testing
